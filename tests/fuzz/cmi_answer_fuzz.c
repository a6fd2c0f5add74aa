/* Hands arbitrary answers of the cloud to the CMI client's dispatcher: the
 * first line is the topic below the client's own tree, the rest the payload.
 * Every callback reads the record it is given in full and destroys it, as
 * the agent does. The certificate renewal answers are left out: they start
 * the renewal worker, which is no parser. */
#include "ClientPrivate.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define CLIENT_ID "device-1"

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
  (void)client;
  (void)userData;
  (void)code;
  if (!CmiIsValidId(sensorId))
    abort();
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

static QXCMI_ClientTag* client;

int LLVMFuzzerInitialize(int* argc, char*** argv)
{
  (void)argc;
  (void)argv;
  client = calloc(1, sizeof *client);
  if (client == NULL || pthread_mutex_init(&client->lock, NULL) != 0 || pthread_mutex_init(&client->logLock, NULL) != 0)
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
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const uint8_t* end = memchr(data, '\n', size);
  const size_t topicLength = end != NULL ? (size_t)(end - data) : size;
  static const char prefix[] = "cloud/" QXCMI_TOPIC_ROOT "/" CLIENT_ID "/";
  if ((topicLength >= 15 && memcmp(data, "checkExpireDate", 15) == 0) ||
      (topicLength >= 16 && memcmp(data, "renewCertificate", 16) == 0))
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
  if (strlen(topic) == sizeof prefix - 1 + topicLength)
    DispatchResponse(client, topic, payload, payloadLength);
  free(topic);
  free(payload);
  return 0;
}
