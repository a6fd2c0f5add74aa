/* The renewal (worker) thread: the daily expiry checks, the renewal of the
 * client certificate and the CA, and the work that network threads must not
 * do themselves (stopping handles, swapping files and reconnecting). */
#include "Answers.h"
#include "ClientPrivate.h"

#include <ctype.h>
#include <stdio.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Zero in nextCheckMs means that no check is planned. Only the first call sets a time, so further
   calls cannot keep pushing the check back. */
void CmiScheduleFirstCheck(QXCMI_ClientTag* client)
{
  pthread_mutex_lock(&client->lock);
  if (client->nextCheckMs == 0) {
    client->nextCheckMs = CmiNowMs() + client->firstCheckDelayMs;
    /* The worker may be asleep on a deadline computed without this check, up to an hour away. It
       has to wake to work out a nearer one. */
    CmiWakeWorkerLocked(client);
  }
  pthread_mutex_unlock(&client->lock);
}

/* Takes the lock itself and calls the callback after releasing it, so the callback may call
   functions that lock the client. Copying the callback and userData together gives a matching pair
   even if another thread stores a new callback meanwhile. Without a callback the result is only
   logged. */
void ReportRenewalResult(QXCMI_ClientTag* client, QXCMI_ErrorTag code, const char* what)
{
  pthread_mutex_lock(&client->lock);
  QXCMI_RenewalResultCallback callback = client->renewalResultCallback;
  void* userData = client->userData;
  pthread_mutex_unlock(&client->lock);
  /* A success is not logged as a failure: a daily "Failed" line would hide
   * the real ones. A failure names its code and what failed, as a bare
   * number tells the operator nothing. The line goes out before the report,
   * so that a caller woken by the report finds it in its log. */
  if (code != QXCMI_SUCCESS)
    CmiLog(client, "Failed to renew the Certificate: error - %d (%s): %s", code, QXCMI_ErrorText(code), what);
  else
    CmiLog(client, "Certificate check: %s", what);
  if (callback != NULL)
    callback(client, userData, code);
}

/* Checks neither the characters nor the length, so the caller must have done so. "2025" with count
   4 grows as 2, 20, 202, 2025. */
static int Digits(const char* text, int count)
{
  int value = 0;
  for (int i = 0; i < count; ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

/* "YYYYMMDDTHHMMSS" in UTC; -1 when the text has not that form. */
int IsDueForRenewal(const char* expiresAt, int days, int64_t nowSeconds)
{
  /* At least 15 characters are needed, and anything after them is ignored. The bounded strnlen
     stops after 16, however long the text is. */
  if (expiresAt == NULL || strnlen(expiresAt, 16) < 15)
    return -1;
  /* Index 8 is the separator between date and time. It is skipped, not compared with 'T'. */
  for (int i = 0; i < 15; ++i)
    if (i != 8 && !isdigit((unsigned char)expiresAt[i]))
      return -1;
  struct tm moment;
  memset(&moment, 0, sizeof moment);
  moment.tm_year = Digits(expiresAt, 4) - 1900;
  moment.tm_mon = Digits(expiresAt + 4, 2) - 1;
  /* The day may fall to zero or below, as timegm carries it into earlier months. For
     "20250310T120000" and 30 days the day is 10 - 30 = -20 of March, which becomes 8 February
     2025, 12:00:00. */
  moment.tm_mday = Digits(expiresAt + 6, 2) - days;
  moment.tm_hour = Digits(expiresAt + 9, 2);
  moment.tm_min = Digits(expiresAt + 11, 2);
  moment.tm_sec = Digits(expiresAt + 13, 2);
  time_t limit = timegm(&moment);
  /* A date that timegm cannot turn into a time counts as not due, unlike a malformed text, which
     gives -1. */
  if (limit == (time_t)-1)
    return 0;
  /* The comparison is strict: at exactly the limit the answer is still 0, one second later it is
     1. */
  return nowSeconds > (int64_t)limit;
}

/* Sends the whole file as one message on the client's own topic and leaves reporting to the
   caller. An empty file counts as unreadable, so no empty message goes out. */
static QXCMI_ErrorTag PublishFile(QXCMI_ClientTag* client, const char* path, const char* suffix)
{
  size_t length = 0;
  char* text = CmiReadWholeFile(path, &length);
  if (text == NULL || length == 0) {
    free(text);
    return QXCMI_ERR_READ_FILE;
  }
  char* id = CmiCopyClientId(client);
  char* topic = id != NULL ? CmiFormat("/%s/%s/%s", QXCMI_TOPIC_ROOT, id, suffix) : NULL;
  /* Keeps the two reasons for a missing topic apart: without a client id the call is invalid, with
     an id but no topic the memory ran out. */
  QXCMI_ErrorTag rc = id == NULL ? QXCMI_ERR_INVAL : topic == NULL ? QXCMI_ERR_NOMEM : QXCMI_SUCCESS;
  if (rc == QXCMI_SUCCESS)
    rc = SendMessageToAgent(client, topic, text, length);
  free(topic);
  free(id);
  free(text);
  return rc;
}

/* The client has one slot for the callback, shared by both expiry checks and the renewals that
   follow. ReportRenewalResult reads it when a result is ready, so the last callback stored gets
   the result, and null leaves only the log. */
static void StoreResultCallback(QXCMI_ClientTag* client, QXCMI_RenewalResultCallback callback)
{
  pthread_mutex_lock(&client->lock);
  client->renewalResultCallback = callback;
  pthread_mutex_unlock(&client->lock);
}

/* Success means only that the certificate went out. The verdict comes later, when
   HandleCheckExpireDateReply evaluates the answer. A failure here is both returned and reported,
   except for a null client, which has no callback to report to. */
QXCMI_ErrorTag CheckClientCertificateExpirationDate(QXCMI_ClientTag* client, QXCMI_RenewalResultCallback callback)
{
  if (client == NULL)
    return QXCMI_ERR_INVAL;
  StoreResultCallback(client, callback);
  /* This code and cause stand if CheckCertificates fails; the branch below replaces both. */
  QXCMI_ErrorTag rc = QXCMI_ERR_READ_FILE;
  const char* cause = "the key, the certificate or the CA file is missing";
  if (CheckCertificates(client)) {
    char* path = CmiCertPath(client, QXCMI_CERT_FILE);
    rc = path != NULL ? PublishFile(client, path, "checkExpireDate") : QXCMI_ERR_NOMEM;
    cause = "the client certificate could not be sent for its expiry check";
    free(path);
  }
  if (rc != QXCMI_SUCCESS)
    ReportRenewalResult(client, rc, cause);
  return rc;
}

/* Uses the same topic suffix as the client certificate's check. The answers are told apart by
   their certificateType, not by the request. */
QXCMI_ErrorTag CheckCAExpirationDate(QXCMI_ClientTag* client, QXCMI_RenewalResultCallback callback)
{
  if (client == NULL)
    return QXCMI_ERR_INVAL;
  StoreResultCallback(client, callback);
  pthread_mutex_lock(&client->lock);
  int installed = strcmp(client->caFile, client->defaultCaFile) == 0;
  pthread_mutex_unlock(&client->lock);
  /* The installed CA belongs to the device's own certificate tool. */
  if (installed) {
    /* No message is sent in this case, so the result is reported at once; no answer will come that
       could do it later. */
    ReportRenewalResult(client, QXCMI_SUCCESS, "the installed CA is renewed on the device");
    return QXCMI_SUCCESS;
  }
  QXCMI_ErrorTag rc = PublishFile(client, client->caFile, "checkExpireDate");
  if (rc != QXCMI_SUCCESS)
    ReportRenewalResult(client, rc, "the CA file could not be sent for its expiry check");
  return rc;
}

/* The CA is sent only if the client certificate went out, so one failure, such as a lost
   connection, is not reported twice. */
static void CheckExpirationDates(QXCMI_ClientTag* client)
{
  if (CheckClientCertificateExpirationDate(client, NULL) == QXCMI_SUCCESS)
    CheckCAExpirationDate(client, NULL);
}

/* For callers that do not hold the lock. Code already holding it calls CmiRenewalEventLocked
   directly, so that the event and the fields belonging to it change in one step. Zero means that
   the event was refused in the present state. */
static int RenewalEvent(QXCMI_ClientTag* client, CmiRenewalEvent event)
{
  pthread_mutex_lock(&client->lock);
  int allowed = CmiRenewalEventLocked(client, event);
  pthread_mutex_unlock(&client->lock);
  return allowed;
}

/* Shared by the places where a refused event stops a renewal, so they all give the operator the
   same reason. */
static const char kBusy[] = "a provisioning or another renewal is under way";

/* The request's key is kept for the answer; a new request replaces it. */
static void RequestCertificateRenewal(QXCMI_ClientTag* client)
{
  char* id = CmiCopyClientId(client);
  char* topic = id != NULL ? CmiFormat("/%s/%s/renewCertificate", QXCMI_TOPIC_ROOT, id) : NULL;
  free(id);
  char* csr = NULL;
  char* key = NULL;
  size_t length = 0;
  /* A missing topic skips CreateCSR, since a request that cannot be addressed needs no key. The
     report below uses the same test to choose between its two codes. */
  if (topic == NULL || CreateCSR(client->clientName != NULL ? client->clientName : "IOT-Client", "QuorixGmbH", &csr,
                                 &length, &key) != NULL) {
    ReportRenewalResult(client, topic == NULL ? QXCMI_ERR_NOMEM : QXCMI_ERR_CSR,
                        "the certificate request could not be created");
    free(topic);
    return;
  }
  /* The key is stored before the request is sent, because the answer may arrive on another thread
     before SendMessageToAgent returns. Without a stored key HandleRenewCertificateReply would
     ignore that answer. */
  pthread_mutex_lock(&client->lock);
  const int asked = CmiRenewalEventLocked(client, CMI_ON_RENEWAL_ASKED);
  if (asked) {
    /* Wiped before being freed, as free alone leaves the private key readable in the heap. */
    CmiWipe(client->pendingKey);
    free(client->pendingKey);
    client->pendingKey = key;
  }
  pthread_mutex_unlock(&client->lock);
  QXCMI_ErrorTag rc = asked ? SendMessageToAgent(client, topic, csr, length) : QXCMI_ERR_INVAL;
  /* Settles who owns the key. After a successful send it belongs to the client, or to the answer
     handler that already took it, so the local pointer is dropped. After a failed send that could
     be given up, pendingKey is cleared and the key is destroyed below. If the renewal was refused
     at the start, the key was never stored and is destroyed too. */
  pthread_mutex_lock(&client->lock);
  /* The key of a request not sent goes, unless a later one replaced it. */
  if (asked && (rc == QXCMI_SUCCESS || client->pendingKey != key ||
                !CmiRenewalEventLocked(client, CMI_ON_RENEWAL_GIVEN_UP)))
    key = NULL;
  else if (asked)
    client->pendingKey = NULL;
  pthread_mutex_unlock(&client->lock);
  CmiWipe(key);
  free(key);
  if (rc != QXCMI_SUCCESS)
    ReportRenewalResult(client, rc, asked ? "the certificate request could not be sent" : kBusy);
  free(csr);
  free(topic);
}

/* Hands the new files to the renewal thread; the renewal is queued already. */
static void Enqueue(QXCMI_ClientTag* client, int kind, char* certificate, char* key)
{
  /* Ownership of certificate and key passes to this function on every path. calloc also leaves
     next null, which ends the list once the job is appended. */
  QxcmiJob* job = calloc(1, sizeof *job);
  if (job == NULL) {
    free(certificate);
    CmiWipe(key);
    free(key);
    /* The renewal was already accepted. Without giving it up here, its state would go on waiting
       for a job that does not exist. */
    RenewalEvent(client, CMI_ON_RENEWAL_GIVEN_UP);
    ReportRenewalResult(client, QXCMI_ERR_NOMEM, "the new files could not be handed to the renewal thread");
    return;
  }
  job->kind = kind;
  job->certificate = certificate;
  job->key = key;
  pthread_mutex_lock(&client->lock);
  /* tail points at the link to fill, not at a job, so an empty list needs no special case.
     Appending at the end makes the worker run jobs in the order they came. */
  QxcmiJob** tail = &client->jobs;
  while (*tail != NULL)
    tail = &(*tail)->next;
  *tail = job;
  CmiWakeWorkerLocked(client);
  pthread_mutex_unlock(&client->lock);
}

/* The CA is due: the cloud has a new one for us, which is checked before it
   is put in place, or it has none yet. */
static void HandleCaDue(QXCMI_ClientTag* client, struct json_object* root)
{
  /* Only the exact text "new one available" together with a newCa leads to a roll. Any other
     validity is reported as a success, since having no new CA yet is no failure. */
  const char* validity = AnswerText(root, "validity");
  const char* pem = AnswerText(root, "newCa");
  if (validity == NULL)
    ReportRenewalResult(client, QXCMI_ERR_BAD_REPLY, "the expiry answer of the CA holds no validity");
  else if (strcmp(validity, "new one available") != 0 || pem == NULL)
    ReportRenewalResult(client, QXCMI_SUCCESS, "no new CA available");
  else if (CmiCheckNewCa(client, pem, strlen(pem)) != QXCMI_SUCCESS)
    ReportRenewalResult(client, QXCMI_ERR_BAD_REPLY, "the new CA was refused");
  else if (!RenewalEvent(client, CMI_ON_NEW_CA_TAKEN))
    ReportRenewalResult(client, QXCMI_ERR_INVAL, kBusy);
  else
    Enqueue(client, QXCMI_JOB_ROLL_CA, strdup(pem), NULL);
}

/* Second half of the expiry checks: it either starts a renewal or reports the final result. When a
   renewal starts, the report comes at that renewal's end. */
void HandleCheckExpireDateReply(QXCMI_ClientTag* client, const char* payload)
{
  struct json_object* root = json_tokener_parse(payload);
  const char* expiresAt = AnswerText(root, "providedExpiresAt");
  /* Gives 1, 0 or -1. As -1 also counts as true in C, the test for a negative value below must
     stay ahead of the branches that ask for due. */
  int due = IsDueForRenewal(expiresAt, 30, (int64_t)time(NULL));
  const char* type = AnswerText(root, "certificateType");
  if (expiresAt == NULL)
    ReportRenewalResult(client, QXCMI_ERR_BAD_REPLY, "the expiry answer holds no providedExpiresAt");
  else if (due < 0)
    ReportRenewalResult(client, QXCMI_ERR_BAD_REPLY, "the providedExpiresAt of the expiry answer is no time");
  else if (type == NULL)
    ReportRenewalResult(client, QXCMI_ERR_BAD_REPLY, "the expiry answer holds no certificateType");
  else if (due && strcmp(type, "client certificate") == 0)
    RequestCertificateRenewal(client);
  else if (due && strcmp(type, "certificate authority") == 0)
    HandleCaDue(client, root);
  else
    ReportRenewalResult(client, QXCMI_SUCCESS, "nothing to renew");
  /* Released last, because HandleCaDue still reads from root. What must live longer, the new CA,
     is copied there for the job. */
  json_object_put(root);
}

void HandleRenewCertificateReply(QXCMI_ClientTag* client, const char* payload, size_t length)
{
  /* The event and the taking of the key happen under one lock, so a repeated answer finds no
     renewal waiting and is ignored. From here on the key belongs to this function until Enqueue
     takes it. */
  pthread_mutex_lock(&client->lock);
  char* key = NULL;
  /* A requested renewal always holds its key. */
  if (CmiRenewalEventLocked(client, CMI_ON_CERTIFICATE_TAKEN)) {
    key = client->pendingKey;
    client->pendingKey = NULL;
  }
  char* id = client->clientId != NULL ? strdup(client->clientId) : NULL;
  pthread_mutex_unlock(&client->lock);
  if (key == NULL) {
    CmiLog(client, "HandleRenewCertificateReply: no renewal pending, answer ignored");
    free(id);
    return;
  }
  /* The old pair keeps working until the new one has proved itself. */
  char* commonName = NULL;
  /* The certificate has to match the key made for this request before anything is queued.
     commonName is used only after a success. */
  QXCMI_ErrorTag rc = CmiCheckReceivedCertificate(client, payload, length, key, &commonName);
  const char* cause = "the renewed certificate was refused";
  /* The client id is part of the topics, so a certificate for another name is refused even if it
     fits the key. */
  if (rc == QXCMI_SUCCESS && (id == NULL || strcmp(commonName, id) != 0)) {
    CmiLog(client, "HandleRenewCertificateReply: certificate for \"%s\" refused", commonName);
    rc = QXCMI_ERR_BAD_REPLY;
    cause = "the renewed certificate names another client";
  }
  free(commonName);
  free(id);
  if (rc != QXCMI_SUCCESS) {
    CmiWipe(key);
    free(key);
    /* Ends the renewal in the state as well, so that a later check can ask again. */
    RenewalEvent(client, CMI_ON_RENEWAL_GIVEN_UP);
    ReportRenewalResult(client, rc, cause);
    return;
  }
  /* The job gets its own copy, since the payload belongs to the caller and the worker reads the
     certificate later. */
  Enqueue(client, QXCMI_JOB_RENEW_PAIR, StrnDup(payload, length), key);
}

/* Passes the outcome of a connection attempt to the worker waiting in Reconnect. Outside a
   reconnect the event is refused and the code dropped, so ordinary connects leave renewalCode
   alone. */
void CmiRenewalConnectResult(QXCMI_ClientTag* client, QXCMI_ErrorTag code)
{
  pthread_mutex_lock(&client->lock);
  if (CmiRenewalEventLocked(client, CMI_ON_RECONNECT_DONE))
    client->renewalCode = code;
  pthread_mutex_unlock(&client->lock);
}

/* Builds the main connection anew with whatever files are in place and waits
 * for the broker to confirm it. */
static QXCMI_ErrorTag Reconnect(QXCMI_ClientTag* client)
{
  /* Must come before CmiConnectMain: the broker's answer may arrive before that call returns, and
     CmiRenewalConnectResult would then find no reconnect to report to. */
  RenewalEvent(client, CMI_ON_RECONNECT_ASKED);
  QXCMI_ErrorTag rc = CmiConnectMain(client);
  if (rc != QXCMI_SUCCESS)
    return rc;
  pthread_mutex_lock(&client->lock);
  int64_t deadline = CmiNowMs() + client->confirmTimeoutMs;
  /* The state is tested again after each wait, so an unrelated wake-up does not end the wait. A
     stop request or the deadline does. */
  while (client->links.renewal == CMI_RENEWAL_RECONNECTING && !client->stop && CmiNowMs() < deadline)
    CmiWaitUntil(client, deadline);
  /* renewalCode counts only once a result has arrived. Leaving the loop through a stop or the
     deadline gives QXCMI_ERR_TIMEOUT. */
  rc = client->links.renewal == CMI_RENEWAL_RECONNECTED ? (QXCMI_ErrorTag)client->renewalCode : QXCMI_ERR_TIMEOUT;
  pthread_mutex_unlock(&client->lock);
  return rc;
}

/* Runs on the worker without the lock; the job and its contents are freed by RenewalThreadMain.
   The old pair is read into memory first, because it is the only copy left to restore once the
   files are overwritten. */
static void RunRenewPair(QXCMI_ClientTag* client, QxcmiJob* job)
{
  char* keyPath = CmiCertPath(client, QXCMI_KEY_FILE);
  char* certPath = CmiCertPath(client, QXCMI_CERT_FILE);
  size_t oldCertLength = 0;
  char* oldKey = keyPath != NULL ? CmiReadWholeFile(keyPath, NULL) : NULL;
  char* oldCert = certPath != NULL ? CmiReadWholeFile(certPath, &oldCertLength) : NULL;
  free(keyPath);
  free(certPath);
  if (oldKey == NULL || oldCert == NULL) {
    RenewalEvent(client, CMI_ON_RENEWAL_GIVEN_UP);
    ReportRenewalResult(client, QXCMI_ERR_READ_FILE, "the current key and certificate could not be read");
  } else if (!RenewalEvent(client, CMI_ON_SWAP_STARTED)) {
    ReportRenewalResult(client, QXCMI_ERR_INVAL, kBusy);
  } else {
    QXCMI_Disconnect(client);
    QXCMI_ErrorTag rc = CmiWritePair(client, job->key, job->certificate, strlen(job->certificate));
    const char* cause = "the new key and certificate could not be written";
    /* Every write error becomes one code, by which the choice of cause below tells a failed write
       from a failed connection. */
    if (rc != QXCMI_SUCCESS)
      rc = QXCMI_ERR_WRITE_FILE;
    else
      rc = Reconnect(client);
    if (rc != QXCMI_SUCCESS) {
      CmiLog(client, "Renewal: the new certificate failed (%d), the old one is restored", rc);
      QXCMI_Disconnect(client);
      /* Connects with the old pair only if it is completely back on disk. rc keeps the first
         failure: if the broker stays silent, the report says time-out even when the old pair
         connects again. */
      if (CmiWritePair(client, oldKey, oldCert, oldCertLength) == QXCMI_SUCCESS)
        Reconnect(client);
    }
    if (rc != QXCMI_SUCCESS && rc != QXCMI_ERR_WRITE_FILE)
      cause = "the broker confirmed no connection with the new certificate";
    /* The swap ends only after any restore. Until then a provisioning must not start, as it would
       remove or replace the files being restored. */
    RenewalEvent(client, CMI_ON_SWAP_ENDED);
    ReportRenewalResult(client, rc, rc == QXCMI_SUCCESS ? "certificate renewed" : cause);
  }
  CmiWipe(oldKey);
  free(oldKey);
  free(oldCert);
}

/* Unlike the key pair, the old CA is kept in a file beside the original, so it outlasts the
   process if that ends during the swap. */
static void RunRollCa(QXCMI_ClientTag* client, QxcmiJob* job)
{
  char* backup = CmiFormat("%s.bak", client->caFile);
  size_t oldLength = 0;
  char* old = CmiReadWholeFile(client->caFile, &oldLength);
  if (backup == NULL || old == NULL || !CmiWriteFileAtomically(client, backup, old, oldLength, 0644)) {
    RenewalEvent(client, CMI_ON_RENEWAL_GIVEN_UP);
    ReportRenewalResult(client, QXCMI_ERR_WRITE_FILE, "the current CA file could not be kept aside");
  } else if (!RenewalEvent(client, CMI_ON_SWAP_STARTED)) {
    ReportRenewalResult(client, QXCMI_ERR_INVAL, kBusy);
  } else {
    QXCMI_Disconnect(client);
    QXCMI_ErrorTag rc = QXCMI_SUCCESS;
    const char* cause = "the new CA could not be written";
    if (!CmiWriteFileAtomically(client, client->caFile, job->certificate, strlen(job->certificate), 0644))
      rc = QXCMI_ERR_WRITE_FILE;
    else
      rc = Reconnect(client);
    if (rc == QXCMI_SUCCESS) {
      /* The copy goes only after the broker has confirmed a connection under the new CA. */
      unlink(backup);
    } else {
      /* The old anchor comes back; the backup stays only until it is back. */
      CmiLog(client, "Renewal: the new CA failed (%d), the old one is restored", rc);
      QXCMI_Disconnect(client);
      /* rename puts the old CA back in one step and uses up the backup, so no half-written CA file
         can be seen. */
      if (rename(backup, client->caFile) == 0)
        Reconnect(client);
    }
    if (rc != QXCMI_SUCCESS && rc != QXCMI_ERR_WRITE_FILE)
      cause = "the broker confirmed no connection with the new CA";
    RenewalEvent(client, CMI_ON_SWAP_ENDED);
    ReportRenewalResult(client, rc, rc == QXCMI_SUCCESS ? "CA renewed" : cause);
  }
  free(old);
  free(backup);
}

/* Holds the lock at the top of each pass and does one piece of work per pass, then looks again
   from the start. Retired handles thus come before jobs, jobs before a provisioning time-out, and
   that before the expiry check. A stop takes effect between pieces of work; jobs not yet taken
   stay in client->jobs. */
static void* RenewalThreadMain(void* argument)
{
  QXCMI_ClientTag* client = argument;
  pthread_setname_np(pthread_self(), "renewal");
  pthread_mutex_lock(&client->lock);
  while (!client->stop) {
    int64_t now = CmiNowMs();
    if (client->graveyardCount > 0) {
      CmiEmptyGraveyardLocked(client);
    } else if (client->jobs != NULL) {
      /* Unlinked while the lock is held, so the job belongs to this thread alone and can run
         without the lock, which the job functions take themselves. */
      QxcmiJob* job = client->jobs;
      client->jobs = job->next;
      pthread_mutex_unlock(&client->lock);
      if (job->kind == QXCMI_JOB_RENEW_PAIR)
        RunRenewPair(client, job);
      else
        RunRollCa(client, job);
      free(job->certificate);
      CmiWipe(job->key);
      free(job->key);
      free(job);
      pthread_mutex_lock(&client->lock);
    } else if (client->links.provision != CMI_LINK_IDLE && now >= client->provisionDeadlineMs) {
      pthread_mutex_unlock(&client->lock);
      CmiProvisionTimeout(client);
      pthread_mutex_lock(&client->lock);
    } else if (client->nextCheckMs != 0 && now >= client->nextCheckMs) {
      /* Set before the check runs and counted from now, so a failed check waits a full period and
         periods missed in between are not made up. */
      client->nextCheckMs = now + client->checkPeriodMs;
      pthread_mutex_unlock(&client->lock);
      CheckExpirationDates(client);
      pthread_mutex_lock(&client->lock);
    } else {
      /* Sleeps until the nearest of the next check and the provisioning deadline, but at most
         3,600,000 ms, one hour. */
      int64_t deadline = now + 3600 * 1000;
      if (client->nextCheckMs != 0 && client->nextCheckMs < deadline)
        deadline = client->nextCheckMs;
      if (client->links.provision != CMI_LINK_IDLE && client->provisionDeadlineMs < deadline)
        deadline = client->provisionDeadlineMs;
      struct timespec at;
      /* Splits milliseconds into seconds and nanoseconds: 1500 gives 1 s and 500,000,000 ns. The
         wait takes an absolute time, so CmiNowMs and the condition must use the same clock. */
      at.tv_sec = (time_t)(deadline / 1000);
      at.tv_nsec = (long)(deadline % 1000) * 1000000;
      client->workerAsleep = 1;
      /* Gives up the lock while asleep and holds it again on return. A wake-up without cause does
         no harm, as the next pass tests everything anew. */
      pthread_cond_timedwait(&client->work, &client->lock, &at);
      client->workerAsleep = 0;
      __atomic_fetch_add(&client->workerWakeUps, 1, __ATOMIC_RELAXED);
    }
  }
  pthread_mutex_unlock(&client->lock);
  return NULL;
}

/* Does nothing if the thread already runs, so callers need not keep track. The new thread first
   waits for the lock held here, so it cannot run its loop before thread and threadRunning are set. */
QXCMI_ErrorTag StartRenewalThread(QXCMI_ClientTag* client)
{
  pthread_mutex_lock(&client->lock);
  QXCMI_ErrorTag rc = QXCMI_SUCCESS;
  if (!client->threadRunning) {
    client->stop = 0;
    if (pthread_create(&client->thread, NULL, RenewalThreadMain, client) == 0)
      client->threadRunning = 1;
    else
      rc = QXCMI_ERR_RENEWAL_THREAD;
  }
  pthread_mutex_unlock(&client->lock);
  return rc;
}

void StopRenewalThread(QXCMI_ClientTag* client)
{
  pthread_mutex_lock(&client->lock);
  /* A thread cannot join itself. Called from a callback on the renewal thread, this returns
     without stopping it. */
  if (!client->threadRunning || pthread_equal(client->thread, pthread_self())) {
    pthread_mutex_unlock(&client->lock);
    return;
  }
  client->stop = 1;
  /* The worker may be waiting inside a job rather than in its main loop, so waiters on changed are
     woken as well as the sleeping worker. */
  pthread_cond_broadcast(&client->changed);
  CmiWakeWorkerLocked(client);
  pthread_t thread = client->thread;
  pthread_mutex_unlock(&client->lock);
  /* Joined without the lock, which the worker needs to see stop and to leave its loop; holding it
     here would block both for good. */
  pthread_join(thread, NULL);
  /* Cleared only after the join, so a StartRenewalThread in the meantime sees a running thread and
     cannot create a second one beside it. */
  pthread_mutex_lock(&client->lock);
  client->threadRunning = 0;
  client->stop = 0;
  pthread_mutex_unlock(&client->lock);
}
