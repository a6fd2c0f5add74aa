/* Client record: creation, deletion, client id, callback setters, logging. */
#include "ClientPrivate.h"

#include <errno.h>
#include <mosquitto.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Builds, configures and tears down the client record the library works on, with helpers for text,
   time, ids and logging beside it. QXCMI_NewClient sets up the locks and timings, reads the
   connector file and starts the renewal thread last; QXCMI_DeleteClient stops that thread first,
   then ends the connections and frees the record. State shared between threads is guarded by the
   client's lock, the log receivers and the remembered library notices by logLock. Since logging
   can happen while the client's lock is held, code holding logLock must not take the client's
   lock. Functions ending in Locked expect the caller to hold the client's lock. */
const char* QXCMI_ErrorText(QXCMI_ErrorTag code)
{
  switch (code) {
  case QXCMI_ERR_UNKNOWN: return "unknown error";
  case QXCMI_SUCCESS: return "success";
  case QXCMI_ERR_NO_CONF_PATH: return "no connector file path";
  case QXCMI_ERR_CONF_OPEN: return "connector file cannot be opened";
  case QXCMI_ERR_CONF_INCOMPLETE: return "connector file incomplete";
  case QXCMI_ERR_NOMEM: return "out of memory";
  case QXCMI_ERR_INVAL: return "invalid argument or client id not known";
  case QXCMI_ERR_PROTOCOL: return "protocol error";
  case QXCMI_ERR_ID_REJECTED: return "client id rejected by the broker";
  case QXCMI_ERR_UNAVAILABLE: return "broker unavailable";
  case QXCMI_ERR_CONN_LOST: return "connection lost";
  case QXCMI_ERR_NO_CONN: return "not connected";
  case QXCMI_ERR_PAYLOAD_SIZE: return "payload too large";
  case QXCMI_ERR_BAD_REPLY: return "reply unreadable or refused";
  case QXCMI_ERR_WRITE_CERT: return "certificate could not be written";
  case QXCMI_ERR_CSR: return "certificate request could not be created";
  case QXCMI_ERR_WRITE_KEY: return "private key could not be written";
  case QXCMI_ERR_READ_CN: return "common name of the certificate unreadable";
  case QXCMI_ERR_TLS_SETUP: return "CA, certificate or key file unusable";
  case QXCMI_ERR_DELETE_CERTS: return "certificate files could not be removed";
  case QXCMI_ERR_TLS: return "TLS error";
  case QXCMI_ERR_ERRNO: return "system error while connecting";
  case QXCMI_ERR_JSON: return "JSON payload could not be built";
  case QXCMI_ERR_NOT_SUPPORTED: return "not supported";
  case QXCMI_ERR_READ_NEW_CN: return "common name of the received certificate unusable";
  case QXCMI_ERR_REPLY_TOPIC_NOMEM: return "out of memory for the reply topic";
  case QXCMI_ERR_CERT_PATH_NOMEM: return "out of memory for the certificate path";
  case QXCMI_ERR_ALREADY_PROVISIONED: return "already provisioned";
  case QXCMI_ERR_WRITE_FILE: return "file could not be written";
  case QXCMI_ERR_READ_FILE: return "file unreadable or certificate files incomplete";
  case QXCMI_ERR_RENEWAL_THREAD: return "renewal thread could not be started";
  case QXCMI_ERR_TIMEOUT: return "no answer in time";
  case QXCMI_ERR_QUEUE_FULL: return "too much waits to be sent";
  }
  /* Reached for a value that no case lists, so the caller gets a constant text, never NULL, and
     must not free it. */
  return "unknown result code";
}

/* Sets up libmosquitto for the whole process, not for one client, so it has to run before the
   first client uses the library. */
QXCMI_ErrorTag QXCMI_LibInit(void)
{
  mosquitto_lib_init();
  return QXCMI_SUCCESS;
}

/* Counterpart of QXCMI_LibInit, to be called once no client is left, since the handles of a live
   client still depend on libmosquitto. */
QXCMI_ErrorTag QXCMI_LibCleanup(void)
{
  mosquitto_lib_cleanup();
  return QXCMI_SUCCESS;
}

/* Copies at most n bytes, stopping at a NUL. The source need not be
 * terminated (BIO memory buffers are not), so it is never read past n. */
char* StrnDup(const char* text, size_t n)
{
  if (text == NULL)
    return NULL;
  const char* end = memchr(text, '\0', n);
  /* With n = 5 and the bytes "abc", NUL, "x" the length is 3; with n = 3 and no NUL among them it
     is n itself, and the terminator is added to the copy. */
  size_t length = end != NULL ? (size_t)(end - text) : n;
  char* copy = malloc(length + 1);
  if (copy == NULL)
    return NULL;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

/* The caller frees the result. The va_list is used up by the call, so a caller wanting to format
   twice needs va_copy. */
char* CmiFormatV(const char* format, va_list args)
{
  char* text = NULL;
  /* After a failure vasprintf may leave the pointer undefined, so it is set back to NULL for
     callers that test or free it. */
  if (vasprintf(&text, format, args) < 0)
    text = NULL;
  return text;
}

char* CmiFormat(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  char* text = CmiFormatV(format, args);
  va_end(args);
  return text;
}

/* Milliseconds of the monotonic clock, which setting the system time does not move. Good for
   deadlines and intervals, not for calendar dates such as a certificate's expiry. */
int64_t CmiNowMs(void)
{
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  /* The cast comes before the multiplication so that it is done in 64 bits even where time_t is
     narrower. 5 s and 250900000 ns give 5250: the fraction of a millisecond is cut off. */
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* The deadline is absolute, in the terms of CmiNowMs. The lock is released during the wait and
   held again on return; as the wait can also end by a broadcast or spuriously, the caller must
   test its condition and the time again. */
void CmiWaitUntil(QXCMI_ClientTag* client, int64_t deadlineMs)
{
  struct timespec at;
  /* A deadline of 12345 ms becomes 12 s and 345000000 ns, which keeps tv_nsec below one second as
     the wait requires. */
  at.tv_sec = (time_t)(deadlineMs / 1000);
  at.tv_nsec = (long)(deadlineMs % 1000) * 1000000;
  pthread_cond_timedwait(&client->changed, &client->lock, &at);
}

void CmiWakeWorkerLocked(QXCMI_ClientTag* client)
{
  /* Cleared here and not first when the thread gets to run, so that QxcmiTesting_WorkerAsleep
     answers 0 from the moment the wake-up is asked for. */
  client->workerAsleep = 0;
  pthread_cond_signal(&client->work);
}

/* The counter is read atomically without the lock; relaxed order is enough because no other data
   is inferred from its value. */
long QxcmiTesting_WorkerWakeUps(QXCMI_ClientTag* client) { return __atomic_load_n(&client->workerWakeUps, __ATOMIC_RELAXED); }

int QxcmiTesting_WorkerAsleep(QXCMI_ClientTag* client)
{
  pthread_mutex_lock(&client->lock);
  const int asleep = client->workerAsleep;
  pthread_mutex_unlock(&client->lock);
  return asleep;
}

/* The line is formatted only when someone listens; the callback runs without
 * the client's lock so that it may call back into the library. */
static void LogV(QXCMI_ClientTag* client, int trace, const char* format, va_list args)
{
  if (client == NULL)
    return;
  pthread_mutex_lock(&client->logLock);
  /* Only the pointer is copied under logLock. A receiver replaced right afterwards may therefore
     still get this one line. */
  QXCMI_LogCallback callback = trace ? client->traceCallback : client->logCallback;
  pthread_mutex_unlock(&client->logLock);
  /* Read without a lock because QXCMI_NewClient sets it once, before the renewal thread starts and
     before the caller has the client to install a receiver. */
  void* userData = client->userData;
  if (callback == NULL)
    return;
  char* text = CmiFormatV(format, args);
  /* A line that cannot be formatted for want of memory is dropped. The text is freed right after
     the callback, so a receiver that keeps it must copy it. */
  if (text != NULL)
    callback(client, text, userData);
  free(text);
}

void CmiLog(QXCMI_ClientTag* client, const char* format, ...)
{
  va_list args;
  va_start(args, format);
  LogV(client, 0, format, args);
  va_end(args);
}

void CmiTrace(QXCMI_ClientTag* client, const char* format, ...)
{
  va_list args;
  va_start(args, format);
  LogV(client, 1, format, args);
  va_end(args);
}

/* The slot must hold a terminated string, and text must not point into it, as snprintf does not
   allow overlap. A zeroed slot counts as holding the empty text, so an empty text gives 1 there. */
int CmiSameAsLast(char* slot, size_t size, const char* text)
{
  /* Only what the slot can hold is compared: with a size of 256, texts that differ first after
     byte 255 count as the same. A full comparison would find a longer text new each time. */
  int same = strncmp(slot, text, size - 1) == 0;
  snprintf(slot, size, "%s", text);
  return same;
}

void CmiLogLibraryLine(QXCMI_ClientTag* client, const char* text)
{
  pthread_mutex_lock(&client->logLock);
  size_t size = sizeof client->libraryLines[0];
  int repeated = 0;
  for (int i = 0; i < QXCMI_LIBRARY_LINES && !repeated; ++i)
    repeated = client->libraryLines[i][0] != '\0' && strncmp(client->libraryLines[i], text, size - 1) == 0;
  if (!repeated) {
    /* The slots form a ring: with eight of them the index runs 0 to 7 and then back to 0, so the
       ninth different notice overwrites the first, which is told again if it returns. */
    snprintf(client->libraryLines[client->libraryLineNext], size, "%s", text);
    client->libraryLineNext = (client->libraryLineNext + 1) % QXCMI_LIBRARY_LINES;
  }
  pthread_mutex_unlock(&client->logLock);
  /* Logged only after logLock is released, because LogV takes that same non-recursive mutex and
     would otherwise block on it for good. */
  if (!repeated)
    CmiLog(client, "%s", text);
}

void CmiForgetLibraryLine(QXCMI_ClientTag* client)
{
  /* Emptying the first byte is enough to disable a slot. The write position may stay where it is,
     since with all slots empty any starting point serves. */
  pthread_mutex_lock(&client->logLock);
  for (int i = 0; i < QXCMI_LIBRARY_LINES; ++i)
    client->libraryLines[i][0] = '\0';
  pthread_mutex_unlock(&client->logLock);
}

int CmiIsValidId(const char* id)
{
  if (id == NULL || id[0] == '\0')
    return 0;
  /* Looks at no more than 129 bytes, one past the limit, so an overlong id is recognised without
     being read to its end. */
  size_t length = strnlen(id, 129);
  if (length > 128)
    return 0;
  /* Both pass the character test below but name directories when used as a path component. */
  if (strcmp(id, ".") == 0 || strcmp(id, "..") == 0)
    return 0;
  /* The span equals the length only if every byte is in the set. This keeps out the slash, which
     separates topic levels and folders, and the MQTT wildcards + and #. */
  return strspn(id, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._:-") == length;
}

int CmiSetClientIdLocked(QXCMI_ClientTag* client, const char* id)
{
  /* Everything that can fail is done before the id changes, so on QXCMI_ERR_NOMEM the client keeps
     its former id. */
  char* copy = strdup(id);
  if (copy == NULL)
    return QXCMI_ERR_NOMEM;
  if (client->clientId != NULL) {
    /* The list grows by one entry per replacement, even by an equal id, and is released only in
       FreeClient. Freeing the old text here would break pointers handed out by QXCMI_GetClientId. */
    char** retired = realloc(client->retiredIds, (client->retiredCount + 1) * sizeof *retired);
    if (retired == NULL) {
      free(copy);
      return QXCMI_ERR_NOMEM;
    }
    /* Stored at once, as realloc may have moved the list and the old address is then no longer
       valid. */
    client->retiredIds = retired;
    client->retiredIds[client->retiredCount++] = client->clientId;
  }
  client->clientId = copy;
  return QXCMI_SUCCESS;
}

/* The caller frees the copy. NULL stands both for an id not yet known and for a failed allocation. */
char* CmiCopyClientId(QXCMI_ClientTag* client)
{
  pthread_mutex_lock(&client->lock);
  char* id = client->clientId != NULL ? strdup(client->clientId) : NULL;
  pthread_mutex_unlock(&client->lock);
  return id;
}

void QxcmiTesting_SetTimings(QXCMI_ClientTag* client, int64_t firstCheckDelayMs, int64_t checkPeriodMs,
                             int64_t provisionTimeoutMs, int64_t confirmTimeoutMs)
{
  pthread_mutex_lock(&client->lock);
  client->firstCheckDelayMs = firstCheckDelayMs;
  client->checkPeriodMs = checkPeriodMs;
  client->provisionTimeoutMs = provisionTimeoutMs;
  client->confirmTimeoutMs = confirmTimeoutMs;
  /* Only a check already scheduled is moved, counted from now; 0 means none is scheduled and has
     to stay so. */
  if (client->nextCheckMs != 0)
    client->nextCheckMs = CmiNowMs() + firstCheckDelayMs;
  /* Waiters on either condition may be sleeping towards a deadline made from the old timings, so
     both are woken. */
  pthread_cond_broadcast(&client->changed);
  CmiWakeWorkerLocked(client);
  pthread_mutex_unlock(&client->lock);
}

void QxcmiTesting_SetDefaultCaFile(QXCMI_ClientTag* client, const char* path)
{
  char* copy = strdup(path);
  pthread_mutex_lock(&client->lock);
  free(client->defaultCaFile);
  client->defaultCaFile = copy;
  pthread_mutex_unlock(&client->lock);
}

/* Also takes a record that QXCMI_NewClient has only half built: calloc left the pointers NULL,
   which free accepts. No thread may still use the client, neither mutex may be held, and the
   graveyard's handles must be gone already, because only their array is freed here. */
static void FreeClient(QXCMI_ClientTag* client)
{
  free(client->host);
  free(client->caFile);
  free(client->certFolder);
  free(client->clientName);
  free(client->clientId);
  for (size_t i = 0; i < client->retiredCount; ++i)
    free(client->retiredIds[i]);
  free(client->retiredIds);
  free(client->graveyard);
  free(client->csr);
  /* Private keys are overwritten before their memory goes back to the heap, here and for the jobs
     below that were never carried out. */
  if (client->pendingKey != NULL)
    CmiWipe(client->pendingKey);
  free(client->pendingKey);
  while (client->jobs != NULL) {
    QxcmiJob* job = client->jobs;
    /* The head moves on before the job is freed, since its next pointer cannot be read afterwards. */
    client->jobs = job->next;
    free(job->certificate);
    if (job->key != NULL)
      CmiWipe(job->key);
    free(job->key);
    free(job);
  }
  free(client->defaultCaFile);
  pthread_cond_destroy(&client->changed);
  pthread_cond_destroy(&client->work);
  pthread_mutex_destroy(&client->lock);
  pthread_mutex_destroy(&client->logLock);
  free(client);
}

/* On failure returns NULL with the reason in outCode; without an outCode there is nowhere to
   report it, and nothing is created. The caller owns the client and ends it with
   QXCMI_DeleteClient. */
QXCMI_ClientTag* QXCMI_NewClient(const char* connectorFilePath, void* userData, QXCMI_ErrorTag* outCode)
{
  if (outCode == NULL)
    return NULL;
  if (connectorFilePath == NULL) {
    *outCode = QXCMI_ERR_INVAL;
    return NULL;
  }
  QXCMI_ClientTag* client = calloc(1, sizeof *client);
  if (client == NULL) {
    *outCode = QXCMI_ERR_NOMEM;
    return NULL;
  }
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  /* Condition variables use the wall clock by default. Deadlines here come from CmiNowMs, so
     without this setting the timed waits would compare against a different clock. */
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&client->changed, &attributes);
  pthread_cond_init(&client->work, &attributes);
  pthread_condattr_destroy(&attributes);
  /* Both mutexes and conditions exist before the first step that can fail, because FreeClient
     destroys them unconditionally. */
  pthread_mutex_init(&client->lock, NULL);
  pthread_mutex_init(&client->logLock, NULL);
  /* The first expiry check comes soon after the first connection, so that an
   * agent restarted more often than daily still checks its certificate. */
  client->firstCheckDelayMs = 120 * 1000;
  /* 86400 s times 1000 is 86400000 ms, one day between checks. */
  client->checkPeriodMs = 86400LL * 1000;
  client->provisionTimeoutMs = 60 * 1000;
  client->confirmTimeoutMs = 15 * 1000;
  client->defaultCaFile = strdup(QXCMI_DEFAULT_CA_FILE);
  if (client->defaultCaFile == NULL) {
    FreeClient(client);
    *outCode = QXCMI_ERR_NOMEM;
    return NULL;
  }

  QXCMI_ErrorTag rc = ReadConnectorConfigFile(client, connectorFilePath);
  if (rc != QXCMI_SUCCESS) {
    FreeClient(client);
    *outCode = rc;
    return NULL;
  }
  client->userData = userData;
  /* Last step, so that the thread finds the record complete; up to here no other thread knows the
     client and its fields can be set without the lock. */
  if (StartRenewalThread(client) != QXCMI_SUCCESS) {
    FreeClient(client);
    *outCode = QXCMI_ERR_RENEWAL_THREAD;
    return NULL;
  }
  *outCode = QXCMI_SUCCESS;
  return client;
}

QXCMI_ErrorTag QXCMI_DeleteClient(QXCMI_ClientTag* client)
{
  if (client == NULL)
    return QXCMI_ERR_INVAL;
  /* From its own callback the client cannot end the thread that runs it. */
  if (CmiOnNetworkThread(client))
    return QXCMI_ERR_INVAL;
  /* Stopped before the handles are taken, so that the renewal thread does not work on connections
     while they are torn down. */
  StopRenewalThread(client);
  pthread_mutex_lock(&client->lock);
  /* The handles are moved out of the record under the lock and destroyed without it: destroying
     one can mean joining its network thread, which may itself be waiting for this lock. */
  struct mosquitto* handles[2] = {client->main, client->provision};
  client->main = NULL;
  client->provision = NULL;
  CmiProvisionEventLocked(client, CMI_ON_ENDED);
  pthread_mutex_unlock(&client->lock);
  for (int i = 0; i < 2; ++i)
    if (handles[i] != NULL)
      CmiDestroyHandle(client, handles[i]);
  pthread_mutex_lock(&client->lock);
  /* Has to come before FreeClient, which would drop the list of retired handles without destroying
     them. */
  CmiEmptyGraveyardLocked(client);
  pthread_mutex_unlock(&client->lock);
  FreeClient(client);
  return QXCMI_SUCCESS;
}

/* The pointer stays usable after the lock is released, even if the id is replaced, because
   CmiSetClientIdLocked keeps earlier texts. It ends with QXCMI_DeleteClient and must not be freed
   by the caller. */
const char* QXCMI_GetClientId(QXCMI_ClientTag* client)
{
  if (client == NULL)
    return NULL;
  pthread_mutex_lock(&client->lock);
  const char* id = client->clientId;
  pthread_mutex_unlock(&client->lock);
  return id;
}

/* Needs no lock, as the path is fixed once the client exists; the text belongs to the client. */
const char* QXCMI_GetCaFile(QXCMI_ClientTag* client) { return client != NULL ? client->caFile : NULL; }

const char* QXCMI_GetCertFolder(QXCMI_ClientTag* client) { return client != NULL ? client->certFolder : NULL; }

/* Defines one public setter that stores the callback under the client's lock. NULL is accepted and
   removes the callback. Log receivers must not be set through it, because LogV reads them under
   logLock. */
#define CMI_SETTER(function, type, field)                                                                         \
  QXCMI_ErrorTag function(QXCMI_ClientTag* client, type callback)                                                  \
  {                                                                                                                \
    if (client == NULL)                                                                                            \
      return QXCMI_ERR_INVAL;                                                                                      \
    pthread_mutex_lock(&client->lock);                                                                             \
    client->field = callback;                                                                                      \
    pthread_mutex_unlock(&client->lock);                                                                           \
    return QXCMI_SUCCESS;                                                                                          \
  }

/* Both log receivers are read under logLock, by LogV. */
static QXCMI_ErrorTag SetLogReceiver(QXCMI_ClientTag* client, int trace, QXCMI_LogCallback callback)
{
  if (client == NULL)
    return QXCMI_ERR_INVAL;
  pthread_mutex_lock(&client->logLock);
  if (trace)
    client->traceCallback = callback;
  else
    client->logCallback = callback;
  pthread_mutex_unlock(&client->logLock);
  return QXCMI_SUCCESS;
}

QXCMI_ErrorTag QXCMI_LogCallbackSet(QXCMI_ClientTag* client, QXCMI_LogCallback callback)
{
  return SetLogReceiver(client, 0, callback);
}

QXCMI_ErrorTag QXCMI_TraceCallbackSet(QXCMI_ClientTag* client, QXCMI_LogCallback callback)
{
  return SetLogReceiver(client, 1, callback);
}

/* This line, for example, defines QXCMI_ConnectCallbackSet, which writes client->connectCallback.
   A new callback needs its field in the record and one line here. */
CMI_SETTER(QXCMI_ConnectCallbackSet, QXCMI_ConnectCallback, connectCallback)
CMI_SETTER(QXCMI_DisconnectCallbackSet, QXCMI_DisconnectCallback, disconnectCallback)
CMI_SETTER(QXCMI_ProvisionClientCallbackSet, QXCMI_ProvisionClientCallback, provisionCallback)
CMI_SETTER(QXCMI_CreateSensorCallbackSet, QXCMI_CreateSensorCallback, createSensorCallback)
CMI_SETTER(QXCMI_UpdateSensorCallbackSet, QXCMI_UpdateSensorCallback, updateSensorCallback)
CMI_SETTER(QXCMI_DeleteSensorCallbackSet, QXCMI_DeleteSensorCallback, deleteSensorCallback)
CMI_SETTER(QXCMI_CreateMetricsCallbackSet, QXCMI_CreateMetricsCallback, createMetricsCallback)
CMI_SETTER(QXCMI_PushMetricValuesCallbackSet, QXCMI_PushMetricValuesCallback, pushMetricValuesCallback)
CMI_SETTER(QXCMI_DeleteMetricsCallbackSet, QXCMI_DeleteMetricsCallback, deleteMetricsCallback)
CMI_SETTER(QXCMI_ListSensorsCallbackSet, QXCMI_ListSensorsCallback, listSensorsCallback)
CMI_SETTER(QXCMI_DescribeMetricCallbackSet, QXCMI_DescribeMetricCallback, describeMetricCallback)
CMI_SETTER(QXCMI_CheckConnectionCallbackSet, QXCMI_CheckConnectionCallback, checkConnectionCallback)
