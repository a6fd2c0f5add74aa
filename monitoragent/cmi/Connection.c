/* The main (authenticated) MQTT connection: connect, disconnect, its events,
 * and the publishing primitive shared by every request. */
#include "ClientPrivate.h"

#include <errno.h>
#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The client whose libmosquitto callback runs on this thread, if any: a handle
 * must never be stopped or destroyed from its own network thread. */
static _Thread_local QXCMI_ClientTag* inCallbackOf;

void CmiEnterCallback(QXCMI_ClientTag* client, QXCMI_ClientTag** saved)
{
  *saved = inCallbackOf;
  inCallbackOf = client;
}

/* libmosquitto reads OpenSSL's per-thread error queue after its own TLS
 * calls: an error left there by a failed check of ours (a refused certificate)
 * would make it drop a healthy connection. */
void CmiLeaveCallback(QXCMI_ClientTag* saved)
{
  ERR_clear_error();
  inCallbackOf = saved;
}

int CmiOnNetworkThread(QXCMI_ClientTag* client) { return client != NULL && inCallbackOf == client; }

QXCMI_ErrorTag CmiMapMosquitto(int rc, int column)
{
  static const int table[][5] = {
    /*                 publish connect loop disconnect subscribe */
    [MOSQ_ERR_SUCCESS] = {0, 0, 0, 0, 0},
    [MOSQ_ERR_NOMEM] = {5, -1, -1, 0, 5},
    [MOSQ_ERR_PROTOCOL] = {9, -1, -1, 0, -1},
    [MOSQ_ERR_INVAL] = {6, 6, 6, 6, 6},
    [MOSQ_ERR_NO_CONN] = {13, -1, -1, 0, 13},
    [MOSQ_ERR_TLS] = {-1, 27, -1, 0, -1},
    [MOSQ_ERR_PAYLOAD_SIZE] = {14, -1, -1, 0, -1},
    [MOSQ_ERR_NOT_SUPPORTED] = {-1, -1, 30, 30, -1},
    [MOSQ_ERR_ERRNO] = {-1, 28, -1, 0, -1},
  };
  static const int anythingElse[5] = {-1, -1, -1, 0, -1};
  int known = rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NOMEM || rc == MOSQ_ERR_PROTOCOL || rc == MOSQ_ERR_INVAL ||
              rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_PAYLOAD_SIZE ||
              rc == MOSQ_ERR_NOT_SUPPORTED || rc == MOSQ_ERR_ERRNO;
  return (QXCMI_ErrorTag)(known ? table[rc][column] : anythingElse[column]);
}

QXCMI_ErrorTag CmiMapConnack(int rc)
{
  switch (rc) {
  case 0:
    return QXCMI_SUCCESS;
  case 1:
    return QXCMI_ERR_PROTOCOL;
  case 2:
    return QXCMI_ERR_ID_REJECTED;
  case 3:
    return QXCMI_ERR_UNAVAILABLE;
  default:
    return QXCMI_ERR_UNKNOWN;
  }
}

void CmiDestroyHandle(QXCMI_ClientTag* client, struct mosquitto* handle)
{
  /* Asking for the disconnect first makes the network thread end by itself,
   * also while it waits to reconnect, so it can be joined without force. */
  if (!CmiStopOwnLoop(client, handle)) {
    mosquitto_disconnect(handle);
    mosquitto_loop_stop(handle, false);
  }
  mosquitto_destroy(handle);
}

void CmiEmptyGraveyardLocked(QXCMI_ClientTag* client)
{
  struct mosquitto** graveyard = client->graveyard;
  size_t count = client->graveyardCount;
  client->graveyard = NULL;
  client->graveyardCount = 0;
  pthread_mutex_unlock(&client->lock);
  for (size_t i = 0; i < count; ++i)
    CmiDestroyHandle(client, graveyard[i]);
  free(graveyard);
  pthread_mutex_lock(&client->lock);
}

void CmiRetireHandle(QXCMI_ClientTag* client, struct mosquitto* handle)
{
  if (handle == NULL)
    return;
  if (!CmiOnNetworkThread(client)) {
    CmiDestroyHandle(client, handle);
    return;
  }
  mosquitto_disconnect(handle);
  pthread_mutex_lock(&client->lock);
  struct mosquitto** graveyard = realloc(client->graveyard, (client->graveyardCount + 1) * sizeof *graveyard);
  if (graveyard != NULL) {
    client->graveyard = graveyard;
    client->graveyard[client->graveyardCount++] = handle;
  }
  pthread_cond_broadcast(&client->changed);
  CmiWakeWorkerLocked(client);
  pthread_mutex_unlock(&client->lock);
  /* Without memory the handle leaks rather than being freed under its thread. */
}

/* Set while this thread ends a connection on purpose. */
static _Thread_local int libraryMuted;

void CmiMuteLibrary(int muted) { libraryMuted = muted; }

/* libmosquitto tells of every packet at its debug level: that is the
 * trace; its notices, warnings and errors (a failed TLS check) are not. */
static void OnMosquittoLog(struct mosquitto* handle, void* object, int level, const char* text)
{
  (void)handle;
  if (level == MOSQ_LOG_DEBUG)
    CmiTrace((QXCMI_ClientTag*)object, "%s", text);
  else if (!libraryMuted)
    CmiLogLibraryLine((QXCMI_ClientTag*)object, text);
}

void CmiInstallLog(struct mosquitto* handle) { mosquitto_log_callback_set(handle, OnMosquittoLog); }

void CmiReportConnect(QXCMI_ClientTag* client, QXCMI_ErrorTag code)
{
  pthread_mutex_lock(&client->lock);
  int renewing = CmiRenewalOwnsConnection(client->links.renewal);
  QXCMI_ConnectCallback callback = client->connectCallback;
  void* userData = client->userData;
  pthread_mutex_unlock(&client->lock);
  if (renewing)
    CmiRenewalConnectResult(client, code);
  else if (callback != NULL)
    callback(client, userData, code);
}

static void OnMainConnect(struct mosquitto* handle, void* object, int rc)
{
  QXCMI_ClientTag* client = object;
  QXCMI_ClientTag* saved;
  CmiEnterCallback(client, &saved);
  /* From now on a TLS record takes one read of the socket instead of two (its
   * header, then its body), and records that arrive together take one; the
   * network loop hands on what OpenSSL then holds (SSL_has_pending).
   * libmosquitto asks OpenSSL to free its two 16 KiB record buffers after
   * every record; on a connection that sends a few records a second that is
   * two large allocations and frees per wake-up, taken under the allocator's
   * one lock that the sensors' threads wait on. The connection keeps them. */
  SSL* tls = mosquitto_ssl_get(handle);
  if (rc == 0 && tls != NULL) {
    SSL_set_read_ahead(tls, 1);
    SSL_clear_mode(tls, SSL_MODE_RELEASE_BUFFERS);
  }
  pthread_mutex_lock(&client->lock);
  int current = handle == client->main;
  /* A connection accepted after its disconnect was asked for is not used. */
  int accepted = current && rc == 0 && CmiMainEventLocked(client, CMI_ON_ACCEPTED);
  char* topic = accepted && client->clientId != NULL ? CmiFormat("/%s/%s/#", QXCMI_TOPIC_ROOT, client->clientId) : NULL;
  pthread_mutex_unlock(&client->lock);
  if (current && (rc != 0 || accepted)) {
    if (rc != 0) {
      CmiReportConnect(client, CmiMapConnack(rc));
    } else if (topic == NULL) {
      CmiLog(client, "Connection: out of memory for the subscription of the topic tree");
      CmiReportConnect(client, QXCMI_ERR_NOMEM);
    } else {
      int mid = 0;
      pthread_mutex_lock(&client->lock);
      client->subscribeMid = -1;
      pthread_mutex_unlock(&client->lock);
      mosquitto_subscribe(handle, &mid, topic, 2);
      pthread_mutex_lock(&client->lock);
      client->subscribeMid = mid;
      pthread_mutex_unlock(&client->lock);
    }
  }
  free(topic);
  CmiLeaveCallback(saved);
}

static void OnMainSubscribe(struct mosquitto* handle, void* object, int mid, int count, const int* granted)
{
  QXCMI_ClientTag* client = object;
  QXCMI_ClientTag* saved;
  CmiEnterCallback(client, &saved);
  pthread_mutex_lock(&client->lock);
  int ours = handle == client->main && mid == client->subscribeMid;
  pthread_mutex_unlock(&client->lock);
  if (ours) {
    /* A subscription that the broker refuses (0x80) is no working connection. */
    if (count >= 1 && granted[0] >= 0 && granted[0] <= 2) {
      CmiScheduleFirstCheck(client);
      CmiReportConnect(client, QXCMI_SUCCESS);
    } else {
      CmiLog(client, "Connection: the broker refused the subscription of the topic tree");
      CmiReportConnect(client, QXCMI_ERR_UNKNOWN);
    }
  }
  CmiLeaveCallback(saved);
}

static void OnMainDisconnect(struct mosquitto* handle, void* object, int rc)
{
  (void)rc;
  QXCMI_ClientTag* client = object;
  QXCMI_ClientTag* saved;
  CmiEnterCallback(client, &saved);
  pthread_mutex_lock(&client->lock);
  QXCMI_ErrorTag code = client->links.main == CMI_LINK_STOPPING ? QXCMI_SUCCESS : QXCMI_ERR_CONN_LOST;
  /* After the end a late report of it is no loss. */
  int lost = handle == client->main && CmiMainEventLocked(client, CMI_ON_LOST);
  int renewing = CmiRenewalOwnsConnection(client->links.renewal);
  QXCMI_DisconnectCallback callback = client->disconnectCallback;
  void* userData = client->userData;
  pthread_mutex_unlock(&client->lock);
  if (lost && renewing && code != QXCMI_SUCCESS)
    CmiRenewalConnectResult(client, code);
  else if (lost && !renewing && callback != NULL)
    callback(client, userData, code);
  CmiLeaveCallback(saved);
}

/* Needs the client's lock. */
static void ForgetPendingLocked(QXCMI_ClientTag* client, int index)
{
  client->pendingBytes -= client->pending[index].size;
  client->pending[index] = client->pending[--client->pendingCount];
}

/* Needs the client's lock: whether one more publish of this size fits. */
static int PendingRoomLocked(QXCMI_ClientTag* client, size_t length)
{
  int64_t now = CmiNowMs();
  for (int i = client->pendingCount - 1; i >= 0; --i)
    if (now - client->pending[i].sentMs > QXCMI_PENDING_FORGET_MS)
      ForgetPendingLocked(client, i);
  return client->pendingCount < QXCMI_MAX_PENDING_PUBLISHES &&
         client->pendingBytes + length <= QXCMI_MAX_PENDING_BYTES;
}

/* Needs the client's lock: the index of an unconfirmed publish, -1 when the
 * broker has confirmed it. */
static int PendingAtLocked(QXCMI_ClientTag* client, int mid)
{
  for (int i = 0; i < client->pendingCount; ++i)
    if (client->pending[i].mid == mid)
      return i;
  return -1;
}

static void OnMainPublish(struct mosquitto* handle, void* object, int mid)
{
  QXCMI_ClientTag* client = object;
  pthread_mutex_lock(&client->lock);
  int at = handle == client->main ? PendingAtLocked(client, mid) : -1;
  if (at >= 0) {
    ForgetPendingLocked(client, at);
    /* A disconnect may wait for the last one, a deprovisioning for its own. */
    pthread_cond_broadcast(&client->changed);
  }
  pthread_mutex_unlock(&client->lock);
}

static void OnMainMessage(struct mosquitto* handle, void* object, const struct mosquitto_message* message)
{
  QXCMI_ClientTag* client = object;
  if (message->topic == NULL || message->payload == NULL || message->payloadlen <= 0)
    return;
  QXCMI_ClientTag* saved;
  CmiEnterCallback(client, &saved);
  pthread_mutex_lock(&client->lock);
  int current = handle == client->main;
  pthread_mutex_unlock(&client->lock);
  if (current && message->payloadlen > QXCMI_MAX_INPUT) {
    CmiLog(client, "OnMainMessage: payload of %d bytes on %s refused", message->payloadlen, message->topic);
  } else if (current) {
    /* The payload as a terminated text; libmosquitto adds the terminator. */
    DispatchResponse(client, message->topic, message->payload, (size_t)message->payloadlen);
  }
  CmiLeaveCallback(saved);
}

/* The same failure at every retry of QXCMI_Connect, or of the network
 * thread's attempts after it, is told once, until a connection is made. */
static void LogConnectFailureOnce(QXCMI_ClientTag* client, const char* reason)
{
  pthread_mutex_lock(&client->lock);
  int told = CmiSameAsLast(client->lastConnectFailure, sizeof client->lastConnectFailure, reason);
  pthread_mutex_unlock(&client->lock);
  if (!told)
    CmiLog(client, "Connecting: %s", reason);
}

/* Creates the handle with its callbacks and TLS files; nothing is sent yet. */
static QXCMI_ErrorTag CreateMainConnection(QXCMI_ClientTag* client, const char* id, struct mosquitto** out)
{
  struct mosquitto* handle = mosquitto_new(id, true, client);
  if (handle == NULL)
    return errno == ENOMEM ? QXCMI_ERR_NOMEM : QXCMI_ERR_INVAL;
  mosquitto_reconnect_delay_set(handle, 1, 1, false);
  mosquitto_threaded_set(handle, true);
  mosquitto_connect_callback_set(handle, OnMainConnect);
  mosquitto_disconnect_callback_set(handle, OnMainDisconnect);
  mosquitto_subscribe_callback_set(handle, OnMainSubscribe);
  mosquitto_message_callback_set(handle, OnMainMessage);
  mosquitto_publish_callback_set(handle, OnMainPublish);
  CmiInstallLog(handle);
  char* cert = CmiCertPath(client, QXCMI_CERT_FILE);
  char* key = CmiCertPath(client, QXCMI_KEY_FILE);
  if (cert == NULL || key == NULL) {
    free(cert);
    free(key);
    mosquitto_destroy(handle);
    return QXCMI_ERR_NOMEM;
  }
  /* Verification of the broker's chain and host name stays on: the library
   * never relaxes it. */
  int rc = mosquitto_tls_set(handle, client->caFile, NULL, cert, key, NULL);
  if (rc != MOSQ_ERR_SUCCESS) {
    char files[480];
    char reason[512];
    CmiTlsFilesText(client, cert, key, files, sizeof files);
    snprintf(reason, sizeof reason, "TLS could not be set up: %s", files);
    LogConnectFailureOnce(client, reason);
  }
  free(cert);
  free(key);
  if (rc != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(handle);
    return QXCMI_ERR_TLS_SETUP;
  }
  *out = handle;
  return QXCMI_SUCCESS;
}

QXCMI_ErrorTag CmiConnectMain(QXCMI_ClientTag* client)
{
  /* Without certificate files TLS cannot be set up (21), whether or not an
   * id is known; only then does a missing id count. */
  char* id = CmiCopyClientId(client);
  struct mosquitto* handle = NULL;
  QXCMI_ErrorTag rc = CreateMainConnection(client, id, &handle);
  if (rc == QXCMI_SUCCESS && id == NULL) {
    mosquitto_destroy(handle);
    rc = QXCMI_ERR_INVAL;
  }
  free(id);
  if (rc != QXCMI_SUCCESS)
    return rc;

  int keepAlive = client->keepAlive;
  if (keepAlive >= 1 && keepAlive <= 4) {
    CmiLog(client, "Connecting: keep_alive %d raised to 5, the smallest value the MQTT library accepts", keepAlive);
    keepAlive = 5;
  }
  CmiLog(client, "Connecting: host - %s, port - %d, keep_alive - %d", client->host, client->port, keepAlive);

  /* The new handle becomes the current one before it can report anything, and
   * any earlier one stops for good. */
  pthread_mutex_lock(&client->lock);
  struct mosquitto* previous = client->main;
  struct mosquitto* provisioning = client->provision;
  CmiMainEventLocked(client, CMI_ON_ENDED);
  CmiMainEventLocked(client, CMI_ON_CONNECT_ASKED);
  client->main = handle;
  client->provision = NULL;
  client->subscribeMid = -1;
  client->pendingCount = 0; /* what the earlier handle held goes with it */
  client->pendingBytes = 0;
  pthread_mutex_unlock(&client->lock);
  CmiRetireHandle(client, previous);
  CmiRetireHandle(client, provisioning);

  int mrc = mosquitto_connect_async(handle, client->host, client->port, keepAlive);
  if (mrc == MOSQ_ERR_SUCCESS) {
    mrc = CmiStartOwnLoop(client, handle, 0, client->port, keepAlive);
  } else {
    rc = CmiMapMosquitto(mrc, CMI_MAP_CONNECT);
    char reason[sizeof client->lastConnectFailure];
    CmiConnectFailureText(client, client->port, 0, mrc, errno, reason, sizeof reason);
    LogConnectFailureOnce(client, reason);
  }
  if (rc == QXCMI_SUCCESS && mrc != MOSQ_ERR_SUCCESS)
    rc = CmiMapMosquitto(mrc, CMI_MAP_LOOP);
  /* The thread's start made the link connecting. */
  pthread_mutex_lock(&client->lock);
  if (rc != QXCMI_SUCCESS && client->main == handle) {
    client->main = NULL;
    CmiMainEventLocked(client, CMI_ON_START_FAILED);
  } else if (rc != QXCMI_SUCCESS) {
    handle = NULL; /* someone replaced it meanwhile and owns it now */
  }
  pthread_mutex_unlock(&client->lock);
  if (rc != QXCMI_SUCCESS && handle != NULL)
    CmiRetireHandle(client, handle);
  return rc;
}

QXCMI_ErrorTag QXCMI_Connect(QXCMI_ClientTag* client)
{
  if (client == NULL)
    return QXCMI_ERR_INVAL;
  return CmiConnectMain(client);
}

/* QoS 2 takes four packets, and the broker hands a message on only once it
 * has the third (PUBREL): a disconnect between them loses the message. The
 * publishes the broker has not confirmed yet get a bounded time to finish,
 * while the connection stands (the link stays finishing). Not from a network
 * thread, which is the one that would carry them. The lock is held. */
static void FinishInFlightLocked(QXCMI_ClientTag* client, struct mosquitto* handle)
{
  int64_t deadline = CmiNowMs() + QXCMI_FINISH_IN_FLIGHT_MS;
  while (client->pendingCount > 0 && client->links.main == CMI_LINK_FINISHING && client->main == handle &&
         CmiNowMs() < deadline)
    CmiWaitUntil(client, deadline);
}

QXCMI_ErrorTag QXCMI_Disconnect(QXCMI_ClientTag* client)
{
  if (client == NULL)
    return QXCMI_ERR_INVAL;
  pthread_mutex_lock(&client->lock);
  /* Refused where nothing is connected, or another disconnect goes on. */
  struct mosquitto* handle = client->main;
  if (handle == NULL || !CmiMainEventLocked(client, CMI_ON_DISCONNECT_ASKED)) {
    pthread_mutex_unlock(&client->lock);
    return QXCMI_SUCCESS;
  }
  if (!CmiOnNetworkThread(client))
    FinishInFlightLocked(client, handle);
  CmiMainEventLocked(client, CMI_ON_QUEUE_DRAINED);
  /* A new connection may have come meanwhile: it is not this one to end. */
  if (client->main != handle || client->links.main != CMI_LINK_STOPPING) {
    pthread_mutex_unlock(&client->lock);
    return QXCMI_SUCCESS;
  }
  int rc = mosquitto_disconnect(handle);
  pthread_mutex_unlock(&client->lock);
  if (rc == MOSQ_ERR_INVAL)
    return QXCMI_ERR_INVAL;
  if (rc == MOSQ_ERR_NOT_SUPPORTED)
    return QXCMI_ERR_NOT_SUPPORTED;
  /* From its own callback the thread ends by itself after the disconnect and
   * is joined when the handle is replaced or the client deleted. */
  CmiStopOwnLoop(client, handle);
  return QXCMI_SUCCESS;
}

/* Publishes under the client's lock, so that the handle cannot be replaced
 * and destroyed meanwhile. A main connection that is down, or asked to end,
 * refuses at once: libmosquitto would otherwise queue the message without
 * limit and send it after the reconnect, although the caller was told it
 * failed. *main is the main connection's handle, whatever the outcome, and
 * *mid the publish's id on it. */
static QXCMI_ErrorTag Publish(QXCMI_ClientTag* client, const char* topic, const void* payload, size_t length, int* mid,
                              struct mosquitto** main)
{
  if (client == NULL || topic == NULL || payload == NULL)
    return QXCMI_ERR_INVAL;
  if (length > (size_t)INT32_MAX)
    return QXCMI_ERR_PAYLOAD_SIZE;
  pthread_mutex_lock(&client->lock);
  struct mosquitto* handle = client->main != NULL ? client->main : client->provision;
  *main = client->main;
  QXCMI_ErrorTag rc;
  if (handle == NULL) {
    rc = QXCMI_ERR_INVAL;
  } else if (client->main != NULL && !CmiMainEventLocked(client, CMI_ON_SEND)) {
    rc = QXCMI_ERR_NO_CONN;
  } else if (client->main != NULL && !PendingRoomLocked(client, length)) {
    rc = QXCMI_ERR_QUEUE_FULL;
  } else {
    rc = CmiMapMosquitto(mosquitto_publish(handle, mid, topic, (int)length, payload, 2, false), CMI_MAP_PUBLISH);
    if (rc == QXCMI_SUCCESS && client->main != NULL) {
      int at = client->pendingCount++;
      client->pending[at].mid = *mid;
      client->pending[at].size = length;
      client->pending[at].sentMs = CmiNowMs();
      client->pendingBytes += length;
    }
    CmiWakeLoopLocked(client, handle);
  }
  pthread_mutex_unlock(&client->lock);
  if (rc != QXCMI_ERR_INVAL && *main != NULL)
    CmiTrace(client, "Publish on %s: %.*s", topic, (int)length, (const char*)payload);
  return rc;
}

QXCMI_ErrorTag SendMessageToAgent(QXCMI_ClientTag* client, const char* topic, const void* payload, size_t length)
{
  int mid = 0;
  struct mosquitto* main = NULL;
  return Publish(client, topic, payload, length, &mid, &main);
}

/* Done once the broker confirmed it on the connection it went out on. */
QXCMI_ErrorTag CmiSendAndConfirm(QXCMI_ClientTag* client, const char* topic, const void* payload, size_t length)
{
  int mid = 0;
  struct mosquitto* main = NULL;
  QXCMI_ErrorTag rc = Publish(client, topic, payload, length, &mid, &main);
  if (rc != QXCMI_SUCCESS)
    return rc;
  pthread_mutex_lock(&client->lock);
  int64_t deadline = CmiNowMs() + client->confirmTimeoutMs;
  while (main != NULL && client->main == main && PendingAtLocked(client, mid) >= 0 && CmiNowMs() < deadline)
    CmiWaitUntil(client, deadline);
  int done = main != NULL && client->main == main && PendingAtLocked(client, mid) < 0;
  pthread_mutex_unlock(&client->lock);
  return done ? QXCMI_SUCCESS : QXCMI_ERR_TIMEOUT;
}
