/* Hands arbitrary answers of the cloud to the CMI client's dispatcher: the
 * first line is the topic below the client's own tree, the rest the payload.
 * Every callback reads the record it is given in full and destroys it, as
 * the agent does. A renewal of the device's certificate is pending for every
 * answer, with the key below, and the jobs the answers queue for the renewal
 * worker are dropped after each input. An answer that asks for a new client
 * certificate is left out: it makes a new key, which is no parsing. */
#define _GNU_SOURCE /* memmem */
#include "ClientPrivate.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define CLIENT_ID "device-1"

/* A throw-away pair for this fuzzer only: a self-signed certificate for
 * CLIENT_ID that serves as the CA file too, and its key. */
static const char kCertificate[] =
  "-----BEGIN CERTIFICATE-----\n"
  "MIIBfDCCASOgAwIBAgIUWN5Hjl4KFwSb9umHkOi9aVjFd08wCgYIKoZIzj0EAwIw\n"
  "EzERMA8GA1UEAwwIZGV2aWNlLTEwIBcNMjYxMjE2MTM0MTA5WhgPMjEyNjExMjIx\n"
  "MzQxMDlaMBMxETAPBgNVBAMMCGRldmljZS0xMFkwEwYHKoZIzj0CAQYIKoZIzj0D\n"
  "AQcDQgAEAm86McKjE9xh0INnQU5OS2BGXl/UNJiF1/oo9to4o1RsNWKGOWk3LzNx\n"
  "IKqc0RlT/xnj3B/46Z3hnhqrBGff3aNTMFEwHQYDVR0OBBYEFJE097/BBCl8I/Ze\n"
  "H6E7afbWok5UMB8GA1UdIwQYMBaAFJE097/BBCl8I/ZeH6E7afbWok5UMA8GA1Ud\n"
  "EwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDRwAwRAIgc1prrQEdp/N4EJMs2hMEzYLv\n"
  "EH5zp5qMr79805dwuA4CIFgNLBpmNOotyu4m3WBjvH6WhEUuS1Q1BgBRUaaAYd1Q\n"
  "-----END CERTIFICATE-----\n";
static const char kKey[] =
  "-----BEGIN PRIVATE KEY-----\n"
  "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgXpC3u3yRQ/Cq6Zx2\n"
  "cXNpPKJY86l689dgBJDpAJhZtTOhRANCAAQCbzoxwqMT3GHQg2dBTk5LYEZeX9Q0\n"
  "mIXX+ij22jijVGw1YoY5aTcvM3EgqpzRGVP/GePcH/jpneGeGqsEZ9/d\n"
  "-----END PRIVATE KEY-----\n";

static char caPath[256];

static void RemoveCaFile(void)
{
  unlink(caPath);
}

static size_t seen;

static void See(const char* text)
{
  if (text != NULL)
    seen += strlen(text);
}

static void OnLog(QXCMI_ClientTag* client, const char* message, void* userData)
{
  (void)client;
  (void)userData;
  See(message);
}

static void OnSensor(QXCMI_ClientTag* client, void* userData, const char* name, const char* sensorId,
                     QXCMI_ApiErrorTag code)
{
  (void)client;
  (void)userData;
  if (code == QXCMI_API_SUCCESS && (name == NULL || !CmiIsValidId(sensorId)))
    abort();
  See(name);
  See(sensorId);
}

static void OnSensorId(QXCMI_ClientTag* client, void* userData, const char* sensorId, QXCMI_ApiErrorTag code)
{
  (void)userData;
  if (!CmiIsValidId(sensorId))
    abort();
  /* An error answer's text is there for its callback, a success has none. */
  const char* message = QXCMI_AnswerErrorMessage(client);
  if (code == QXCMI_API_SUCCESS && message != NULL)
    abort();
  See(message);
}

static void OnCreatedMetrics(QXCMI_ClientTag* client, void* userData, QXCMI_CreatedMetricsTag* list,
                             QXCMI_ApiErrorTag code)
{
  (void)client;
  (void)userData;
  if (code == QXCMI_API_SUCCESS && list == NULL)
    abort();
  if (list == NULL)
    return;
  See(list->sensorId);
  for (int32_t i = 0; i < list->count; ++i) {
    if (!CmiIsValidId(list->metrics[i].metricId))
      abort();
    See(list->metrics[i].matchingId);
  }
  QXCMI_DestroyCreatedMetrics(list);
}

static void OnList(QXCMI_ClientTag* client, QXCMI_SensorsInfoTag* list, void* userData, QXCMI_ApiErrorTag code)
{
  (void)client;
  (void)userData;
  if (code == QXCMI_API_SUCCESS && list == NULL)
    abort();
  if (list == NULL)
    return;
  for (int32_t i = 0; i < list->count; ++i) {
    const QXCMI_SensorInfoTag* sensor = &list->sensors[i];
    if (!CmiIsValidId(sensor->sensorId) || sensor->metricsCount < 0)
      abort();
    See(sensor->name);
    for (int32_t m = 0; m < sensor->metricsCount; ++m)
      if (!CmiIsValidId(sensor->metrics[m].metricId))
        abort();
  }
  QXCMI_DestroySensorsInfo(list);
}

static void OnMetadata(QXCMI_ClientTag* client, const char* sensorId, QXCMI_MetricMetadataTag* record,
                       void* userData, QXCMI_ApiErrorTag code)
{
  (void)client;
  (void)userData;
  if (!CmiIsValidId(sensorId) || (code == QXCMI_API_SUCCESS && record == NULL))
    abort();
  if (record == NULL)
    return;
  if (!CmiIsValidId(record->metricId))
    abort();
  See(record->valueAnnotation);
  See(record->value);
  See(record->name);
  QXCMI_DestroyMetricMetadata(record);
}

static void OnPing(QXCMI_ClientTag* client, void* userData, QXCMI_ApiErrorTag code)
{
  (void)client;
  (void)userData;
  (void)code;
}

static void OnRenewal(QXCMI_ClientTag* client, void* userData, QXCMI_ErrorTag code)
{
  (void)client;
  (void)userData;
  (void)code;
}

static QXCMI_ClientTag* client;

/* What an answer left behind: the pending key it did not take, and the jobs
 * it queued. */
static void Settle(void)
{
  CmiWipe(client->pendingKey);
  free(client->pendingKey);
  client->pendingKey = NULL;
  client->links.renewal = CMI_RENEWAL_IDLE;
  while (client->jobs != NULL) {
    QxcmiJob* job = client->jobs;
    client->jobs = job->next;
    if (job->kind == QXCMI_JOB_RENEW_PAIR && (job->certificate == NULL || job->key == NULL))
      abort();
    free(job->certificate);
    CmiWipe(job->key);
    free(job->key);
    free(job);
  }
}

int LLVMFuzzerInitialize(int* argc, char*** argv)
{
  (void)argc;
  (void)argv;
  /* glibc loads its time-zone data at the first time conversion and keeps
   * it: loaded by the first input, it would count as that input's leak, and
   * libFuzzer stops looking for leaks once it has seen one. */
  tzset();
  client = calloc(1, sizeof *client);
  if (client == NULL || pthread_mutex_init(&client->lock, NULL) != 0 || pthread_mutex_init(&client->logLock, NULL) != 0 ||
      pthread_cond_init(&client->changed, NULL) != 0)
    abort();
  client->clientId = strdup(CLIENT_ID);
  client->logCallback = OnLog;
  client->createSensorCallback = OnSensor;
  client->updateSensorCallback = OnSensorId;
  client->deleteSensorCallback = OnSensorId;
  client->createMetricsCallback = OnCreatedMetrics;
  client->pushMetricValuesCallback = OnSensorId;
  client->deleteMetricsCallback = OnSensorId;
  client->listSensorsCallback = OnList;
  client->describeMetricCallback = OnMetadata;
  client->checkConnectionCallback = OnPing;
  client->renewalResultCallback = OnRenewal;

  snprintf(caPath, sizeof caPath, "%s/cmi_answer_fuzz.%d.crt", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp",
           (int)getpid());
  FILE* file = fopen(caPath, "we");
  if (file == NULL || fputs(kCertificate, file) < 0 || fclose(file) != 0)
    abort();
  atexit(RemoveCaFile);
  client->caFile = strdup(caPath);
  client->defaultCaFile = strdup("/nonexistent/ca.crt");
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const uint8_t* end = memchr(data, '\n', size);
  const size_t topicLength = end != NULL ? (size_t)(end - data) : size;
  static const char prefix[] = "cloud/" QXCMI_TOPIC_ROOT "/" CLIENT_ID "/";
  if (topicLength >= 15 && memcmp(data, "checkExpireDate", 15) == 0 && size > topicLength &&
      memmem(data + topicLength, size - topicLength, "client certificate", 18) != NULL)
    return 0;

  char* topic = malloc(sizeof prefix + topicLength);
  const size_t payloadLength = end != NULL ? size - topicLength - 1 : 0;
  char* payload = malloc(payloadLength + 1);
  if (topic == NULL || payload == NULL)
    abort();
  memcpy(topic, prefix, sizeof prefix - 1);
  memcpy(topic + sizeof prefix - 1, data, topicLength);
  topic[sizeof prefix - 1 + topicLength] = '\0';
  if (payloadLength > 0)
    memcpy(payload, end + 1, payloadLength);
  payload[payloadLength] = '\0';
  /* A topic holds no NUL: the broker would not deliver one. */
  if (strlen(topic) == sizeof prefix - 1 + topicLength) {
    client->pendingKey = strdup(kKey);
    client->links.renewal = CMI_RENEWAL_REQUESTED;
    DispatchResponse(client, topic, payload, payloadLength);
    Settle();
  }
  free(topic);
  free(payload);
  return 0;
}
