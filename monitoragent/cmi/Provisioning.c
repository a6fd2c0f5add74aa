/* Provisioning over the anonymous provisioning listener, and deprovisioning. */
#include "ClientPrivate.h"

#include <errno.h>
#include <mosquitto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* libmosquitto refuses keep-alive values below 5 s. */
#define PROVISION_KEEP_ALIVE 5
#define PROVISION_CLIENT_ID "myid"

static void FreeProvisionDataLocked(QXCMI_ClientTag* client)
{
  free(client->csr);
  client->csr = NULL;
  client->csrLength = 0;
  client->digest[0] = '\0';
  CmiWipe(client->pendingKey);
  free(client->pendingKey);
  client->pendingKey = NULL;
}

void FreeProvisionData(QXCMI_ClientTag* client)
{
  pthread_mutex_lock(&client->lock);
  FreeProvisionDataLocked(client);
  pthread_mutex_unlock(&client->lock);
}

static void ForwardProvisionResult(QXCMI_ClientTag* client, void* userData, QXCMI_ErrorTag code)
{
  pthread_mutex_lock(&client->lock);
  QXCMI_ProvisionClientCallback callback = client->provisionCallback;
  pthread_mutex_unlock(&client->lock);
  if (callback != NULL)
    callback(client, userData, code);
}

/* Reports the outcome exactly once, whoever gets here first (network thread or
 * the worker's time-out: the end is refused to the second), and lets the
 * provisioning network thread end: woken, it finds its connection ended and
 * leaves its loop after the disconnect, so nobody joins it from inside. */
static void FinishProvisioning(QXCMI_ClientTag* client, struct mosquitto* handle, QXCMI_ErrorTag code)
{
  pthread_mutex_lock(&client->lock);
  /* A handle that is no longer the current one reports nothing; the time-out
   * also ends a provisioning whose connection QXCMI_Connect took away. */
  if ((handle != NULL && handle != client->provision) || !CmiProvisionEventLocked(client, CMI_ON_ENDED)) {
    pthread_mutex_unlock(&client->lock);
    return;
  }
  FreeProvisionDataLocked(client);
  QXCMI_ProvisionClientCallback hook = client->provisionHook;
  void* userData = client->userData;
  if (handle != NULL) {
    mosquitto_disconnect(handle);
    CmiWakeLoopLocked(client, handle);
  }
  pthread_mutex_unlock(&client->lock);
  if (hook != NULL)
    hook(client, userData, code);
}

void CmiProvisionTimeout(QXCMI_ClientTag* client)
{
  pthread_mutex_lock(&client->lock);
  struct mosquitto* handle = client->provision;
  int accepted = client->links.provision == CMI_LINK_ONLINE || client->links.provision == CMI_LINK_LOST;
  char failure[sizeof client->provisionFailure];
  snprintf(failure, sizeof failure, "%s", client->provisionFailure);
  char digest[sizeof client->digest];
  snprintf(digest, sizeof digest, "%s", client->digest);
  long long seconds = (long long)(client->provisionTimeoutMs / 1000);
  pthread_mutex_unlock(&client->lock);
  /* Who is to blame: a broker that was never reached is not a cloud that
   * does not answer. */
  if (accepted)
    CmiLog(client,
           "Provisioning: no certificate received in time: the broker took the request on /createConnector, but "
           "nothing answered on /certBack/%s within %lld s (is the cloud side connected to the broker?)",
           digest, seconds);
  else if (failure[0] != '\0')
    CmiLog(client, "Provisioning: no connection to the provisioning listener %s:%d within %lld s: %s", client->host,
           (int)client->provisionPort, seconds, failure);
  else
    CmiLog(client, "Provisioning: no connection to the provisioning listener %s:%d within %lld s", client->host,
           (int)client->provisionPort, seconds);
  FinishProvisioning(client, handle, QXCMI_ERR_TIMEOUT);
}

static void OnProvisioningConnect(struct mosquitto* handle, void* object, int rc)
{
  QXCMI_ClientTag* client = object;
  QXCMI_ClientTag* saved;
  CmiEnterCallback(client, &saved);
  pthread_mutex_lock(&client->lock);
  int active = handle == client->provision &&
               (rc == 0 ? CmiProvisionEventLocked(client, CMI_ON_ACCEPTED) : client->links.provision != CMI_LINK_IDLE);
  char* csr = active ? StrnDup(client->csr, client->csrLength) : NULL;
  size_t length = client->csrLength;
  pthread_mutex_unlock(&client->lock);
  if (!active) {
    /* nothing in flight */
  } else if (rc != 0) {
    FinishProvisioning(client, handle, CmiMapConnack(rc));
  } else if (csr == NULL) {
    FinishProvisioning(client, handle, QXCMI_ERR_NOMEM);
  } else {
    int src = mosquitto_subscribe(handle, NULL, "/certBack/#", 2);
    if (src != MOSQ_ERR_SUCCESS) {
      FinishProvisioning(client, handle, CmiMapMosquitto(src, CMI_MAP_SUBSCRIBE));
    } else {
      int prc = mosquitto_publish(handle, NULL, "/createConnector", (int)length, csr, 2, false);
      if (prc != MOSQ_ERR_SUCCESS)
        FinishProvisioning(client, handle, CmiMapMosquitto(prc, CMI_MAP_PUBLISH));
    }
  }
  free(csr);
  CmiLeaveCallback(saved);
}

/* What an answer is held against, taken under the lock: its topic and the
 * key the request was made for. 0 when no provisioning of this handle
 * waits. */
static int TakeAwaited(QXCMI_ClientTag* client, struct mosquitto* handle, char** expected, char** key)
{
  pthread_mutex_lock(&client->lock);
  int active = handle == client->provision && client->links.provision != CMI_LINK_IDLE;
  *expected = active ? CmiFormat("/certBack/%s", client->digest) : NULL;
  *key = active && client->pendingKey != NULL ? strdup(client->pendingKey) : NULL;
  pthread_mutex_unlock(&client->lock);
  return active;
}

static QXCMI_ErrorTag TakeClientId(QXCMI_ClientTag* client, const char* commonName)
{
  pthread_mutex_lock(&client->lock);
  QXCMI_ErrorTag rc = (QXCMI_ErrorTag)CmiSetClientIdLocked(client, commonName);
  pthread_mutex_unlock(&client->lock);
  return rc;
}

static void MessageCallback(struct mosquitto* handle, void* object, const struct mosquitto_message* message)
{
  QXCMI_ClientTag* client = object;
  if (message->topic == NULL || message->payload == NULL || message->payloadlen <= 0)
    return;
  QXCMI_ClientTag* saved;
  CmiEnterCallback(client, &saved);
  char* expected = NULL;
  char* key = NULL;
  if (!TakeAwaited(client, handle, &expected, &key)) {
    /* late or foreign message */
  } else if (expected == NULL) {
    CmiLog(client, "MessageCallback: Failed to create certificate request path");
    FinishProvisioning(client, handle, QXCMI_ERR_REPLY_TOPIC_NOMEM);
  } else if (strcmp(message->topic, expected) != 0) {
    /* another device's answer: keep waiting for ours */
  } else if (key == NULL) {
    FinishProvisioning(client, handle, QXCMI_ERR_NOMEM);
  } else {
    /* Nothing is written before the answer has proved to be our certificate:
     * a wrong answer must not leave the device unable to start. */
    char* commonName = NULL;
    size_t length = (size_t)message->payloadlen;
    QXCMI_ErrorTag rc = CmiCheckReceivedCertificate(client, message->payload, length, key, &commonName);
    if (rc == QXCMI_ERR_READ_NEW_CN)
      CmiLog(client, "MessageCallback: ReadCertificateCN failed (%s)", "no usable common name");
    if (rc == QXCMI_SUCCESS) {
      rc = CmiWritePair(client, key, message->payload, length);
      if (rc == QXCMI_ERR_CERT_PATH_NOMEM)
        CmiLog(client, "MessageCallback: Failed to create certificate folder path");
      else if (rc != QXCMI_SUCCESS)
        CmiLog(client, "MessageCallback: WriteCertificateFile failed");
    }
    if (rc == QXCMI_SUCCESS)
      rc = TakeClientId(client, commonName);
    free(commonName);
    FinishProvisioning(client, handle, rc);
  }
  if (key != NULL)
    CmiWipe(key);
  free(key);
  free(expected);
  CmiLeaveCallback(saved);
}

/* Whether a provisioning may start now (on a copy: nothing changes). */
static int MayStart(QXCMI_ClientTag* client)
{
  pthread_mutex_lock(&client->lock);
  CmiLinks links = client->links;
  pthread_mutex_unlock(&client->lock);
  return CmiProvisionApply(&links, CMI_ON_CONNECT_ASKED);
}

QXCMI_ErrorTag ProvisionClient(QXCMI_ClientTag* client)
{
  /* Before anything is made or removed: one provisioning at a time, and
   * none while a renewal swaps the files. */
  if (!MayStart(client))
    return QXCMI_ERR_INVAL;

  struct mosquitto* handle = mosquitto_new(PROVISION_CLIENT_ID, true, client);
  if (handle == NULL)
    return errno == ENOMEM ? QXCMI_ERR_NOMEM : QXCMI_ERR_INVAL;
  mosquitto_reconnect_delay_set(handle, 1, 1, false);
  mosquitto_threaded_set(handle, true);
  mosquitto_connect_callback_set(handle, OnProvisioningConnect);
  mosquitto_message_callback_set(handle, MessageCallback);
  CmiInstallLog(handle);
  if (mosquitto_tls_set(handle, client->caFile, NULL, NULL, NULL, NULL) != MOSQ_ERR_SUCCESS) {
    char reason[512];
    CmiTlsFilesText(client, NULL, NULL, reason, sizeof reason);
    CmiLog(client, "ProvisionClient: TLS could not be set up: %s", reason);
    mosquitto_destroy(handle);
    return QXCMI_ERR_TLS_SETUP;
  }

  char* csr = NULL;
  char* key = NULL;
  size_t csrLength = 0;
  const char* error = CreateCSR(client->clientName != NULL ? client->clientName : "IOT-Client", "QuorixGmbH", &csr,
                                &csrLength, &key);
  if (error != NULL) {
    mosquitto_destroy(handle);
    return QXCMI_ERR_CSR;
  }
  /* The key is only written together with the certificate it belongs to; a
   * certificate left from an interrupted run goes now, so that no old
   * certificate can end up beside a new key. */
  char* stale = CmiCertPath(client, QXCMI_CERT_FILE);
  if (!CmiPrepareCertFolder(client) || stale == NULL || (unlink(stale) != 0 && errno != ENOENT)) {
    free(stale);
    free(csr);
    CmiWipe(key);
    free(key);
    mosquitto_destroy(handle);
    return QXCMI_ERR_WRITE_KEY;
  }
  free(stale);

  pthread_mutex_lock(&client->lock);
  if (!CmiProvisionEventLocked(client, CMI_ON_CONNECT_ASKED)) {
    pthread_mutex_unlock(&client->lock);
    free(csr);
    CmiWipe(key);
    free(key);
    mosquitto_destroy(handle);
    return QXCMI_ERR_INVAL;
  }
  FreeProvisionDataLocked(client);
  client->csr = csr;
  client->csrLength = csrLength;
  sha256(csr, csrLength, client->digest);
  client->pendingKey = key;
  client->provisionDeadlineMs = CmiNowMs() + client->provisionTimeoutMs;
  client->provisionFailure[0] = '\0';
  struct mosquitto* previous = client->provision;
  client->provision = handle;
  CmiWakeWorkerLocked(client);
  pthread_mutex_unlock(&client->lock);
  CmiRetireHandle(client, previous);

  /* The same network thread as the main connection's: libmosquitto's own
   * loop cannot tell a refused connection from a handshake under way, and
   * would leave the failure unnamed until the time-out. */
  int rc = mosquitto_connect_async(handle, client->host, client->provisionPort, PROVISION_KEEP_ALIVE);
  QXCMI_ErrorTag code = CmiMapMosquitto(rc, CMI_MAP_CONNECT);
  if (rc == MOSQ_ERR_SUCCESS) {
    rc = CmiStartOwnLoop(client, handle, 1, client->provisionPort, PROVISION_KEEP_ALIVE);
    code = CmiMapMosquitto(rc, CMI_MAP_LOOP);
  } else {
    char reason[256];
    CmiConnectFailureText(client, client->provisionPort, 1, rc, errno, reason, sizeof reason);
    CmiLog(client, "ProvisionClient: connecting to the provisioning listener failed: %s", reason);
  }
  if (code == QXCMI_SUCCESS)
    return QXCMI_SUCCESS;
  pthread_mutex_lock(&client->lock);
  int ours = client->provision == handle;
  if (ours) {
    client->provision = NULL;
    CmiProvisionEventLocked(client, CMI_ON_START_FAILED);
    FreeProvisionDataLocked(client);
  }
  pthread_mutex_unlock(&client->lock);
  if (ours)
    CmiRetireHandle(client, handle);
  return code;
}

QXCMI_ErrorTag QXCMI_ProvisionClient(QXCMI_ClientTag* client)
{
  if (client == NULL)
    return QXCMI_ERR_INVAL;
  if (StartRenewalThread(client) != QXCMI_SUCCESS)
    return QXCMI_ERR_RENEWAL_THREAD;
  CmiRepairPair(client);
  if (!CheckCertificates(client)) {
    pthread_mutex_lock(&client->lock);
    client->provisionHook = ForwardProvisionResult;
    pthread_mutex_unlock(&client->lock);
    return ProvisionClient(client);
  }
  char* path = CmiCertPath(client, QXCMI_CERT_FILE);
  if (path == NULL)
    return QXCMI_ERR_NOMEM;
  char* commonName = NULL;
  const char* error = ReadCertificateCN(path, &commonName);
  free(path);
  if (error != NULL || !CmiIsValidId(commonName)) {
    CmiLog(client, "QXCMI_ProvisionClient: the common name of the certificate is not usable (%s)",
           error != NULL ? error : commonName);
    free(commonName);
    return QXCMI_ERR_READ_CN;
  }
  pthread_mutex_lock(&client->lock);
  int rc = client->clientId != NULL && strcmp(client->clientId, commonName) == 0
             ? QXCMI_SUCCESS
             : CmiSetClientIdLocked(client, commonName);
  QXCMI_ProvisionClientCallback callback = client->provisionCallback;
  void* userData = client->userData;
  pthread_mutex_unlock(&client->lock);
  free(commonName);
  if (rc != QXCMI_SUCCESS)
    return (QXCMI_ErrorTag)rc;
  if (callback != NULL)
    callback(client, userData, QXCMI_ERR_ALREADY_PROVISIONED);
  return QXCMI_ERR_ALREADY_PROVISIONED;
}

int QXCMI_IsProvisioned(QXCMI_ClientTag* client)
{
  if (client == NULL)
    return 0;
  CmiRepairPair(client);
  return CmiPairPresent(client);
}

QXCMI_ErrorTag QXCMI_DeprovisionClient(QXCMI_ClientTag* client)
{
  if (client == NULL)
    return QXCMI_ERR_INVAL;
  char* id = CmiCopyClientId(client);
  if (id == NULL)
    return QXCMI_ERR_INVAL;
  char* topic = CmiFormat("/%s/%s/delete", QXCMI_TOPIC_ROOT, id);
  free(id);
  if (topic == NULL)
    return QXCMI_ERR_NOMEM;
  /* The files go only once the broker has the message: deleting them first
   * could end the agent before the cloud ever hears of it. */
  QXCMI_ErrorTag rc = CmiSendAndConfirm(client, topic, "{}", 2);
  free(topic);
  if (rc != QXCMI_SUCCESS)
    return rc;
  StopRenewalThread(client);
  int error = DeleteCertificates(client);
  if (error != 0) {
    CmiLog(client, "QXCMI_DeprovisionClient: removing the certificate files failed, errno %d", error);
    return QXCMI_ERR_DELETE_CERTS;
  }
  return QXCMI_SUCCESS;
}
