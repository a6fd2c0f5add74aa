/* Routing of the cloud's answers on the client's topic tree to the callbacks;
 * Answers.c reads their payloads. */
#include "Answers.h"
#include "ClientPrivate.h"

#include <json-c/json.h>
#include <mosquitto.h>
#include <stdio.h>
#include <string.h>

void LogParseErrorMessage(QXCMI_ClientTag* client, const char* topic, const char* payload)
{
  CmiLog(client, "Failed to parse API error: topic - %s, errMessage - %s", topic != NULL ? topic : "N/A",
         payload != NULL ? payload : "N/A");
}

/* Segment i of the part after the client id, "" when absent or empty. */
static int Is(char* const* segments, int count, int i, const char* text)
{
  return i < count && segments[i] != NULL && strcmp(segments[i], text) == 0;
}

typedef struct Snapshot {
  QXCMI_ClientTag* client;
  void* userData;
  const char* topic;
  const char* payload;
} Snapshot;

/* An answer that is dropped is said at once: the request it answers would
 * otherwise only time out, with nothing telling why. */
static void LogRefused(const Snapshot* s, const Reason* why)
{
  CmiLog(s->client, "Dispatch: answer on %s refused: %s", s->topic,
         why->text[0] != '\0' ? why->text : "unreadable");
}

static int ErrorCode(const Snapshot* s, QXCMI_ApiErrorTag* code)
{
  if (ParseApiError(s->client, s->payload, code))
    return 1;
  LogParseErrorMessage(s->client, s->topic, s->payload);
  return 0;
}

/* What an answer topic ends in from seg[at] on: "inbox" alone brings the
 * answer's data, "error/inbox" the cloud's code. */
typedef enum AnswerKind { ANSWER_NONE, ANSWER_DATA, ANSWER_ERROR } AnswerKind;

static AnswerKind AnswerAt(char* const* seg, int n, int at)
{
  if (n == at + 1 && Is(seg, n, at, "inbox"))
    return ANSWER_DATA;
  if (n == at + 2 && Is(seg, n, at, "error") && Is(seg, n, at + 1, "inbox"))
    return ANSWER_ERROR;
  return ANSWER_NONE;
}

static void DispatchPing(const Snapshot* s, QXCMI_CheckConnectionCallback ping, char* const* seg, int n)
{
  QXCMI_ApiErrorTag code;
  if (Is(seg, n, 1, "info") && AnswerAt(seg, n, 2) == ANSWER_DATA)
    ping(s->client, s->userData, QXCMI_API_SUCCESS);
  else if (AnswerAt(seg, n, 1) == ANSWER_ERROR && ErrorCode(s, &code))
    ping(s->client, s->userData, code);
}

/* Whether an answer is handed on, and with which code: a data answer once
 * its record is read (a refused one is logged), an error answer with the
 * code it carries. */
static int Delivered(const Snapshot* s, AnswerKind kind, const void* record, const Reason* why,
                     QXCMI_ApiErrorTag* code)
{
  if (kind != ANSWER_DATA)
    return kind == ANSWER_ERROR && ErrorCode(s, code);
  if (record == NULL) {
    LogRefused(s, why);
    return 0;
  }
  *code = QXCMI_API_SUCCESS;
  return 1;
}

static void DispatchInventory(const Snapshot* s, QXCMI_ListSensorsCallback list, AnswerKind kind)
{
  QXCMI_ApiErrorTag code;
  Reason why = {{0}};
  QXCMI_SensorsInfoTag* sensors = kind == ANSWER_DATA ? ParseSensorsInfo(s->payload, &why) : NULL;
  if (Delivered(s, kind, sensors, &why, &code))
    list(s->client, sensors, s->userData, code);
}

static void DispatchCreatedSensor(const Snapshot* s, QXCMI_CreateSensorCallback create, AnswerKind kind)
{
  QXCMI_ApiErrorTag code;
  Reason why = {{0}};
  const char* name = NULL;
  const char* sensorId = NULL;
  struct json_object* root = kind == ANSWER_DATA ? ParseCreatedSensor(s->payload, &name, &sensorId, &why) : NULL;
  if (Delivered(s, kind, root, &why, &code))
    create(s->client, s->userData, name, sensorId, code);
  json_object_put(root);
}

/* The answers to the ping, the inventory and a sensor's creation; a
 * callback that is not set takes none. */
static void DispatchClientTopic(const Snapshot* s, char* const* seg, int n)
{
  QXCMI_ClientTag* client = s->client;
  pthread_mutex_lock(&client->lock);
  QXCMI_CheckConnectionCallback ping = client->checkConnectionCallback;
  QXCMI_ListSensorsCallback list = client->listSensorsCallback;
  QXCMI_CreateSensorCallback create = client->createSensorCallback;
  pthread_mutex_unlock(&client->lock);
  if (Is(seg, n, 0, "ping") && ping != NULL)
    DispatchPing(s, ping, seg, n);
  else if (Is(seg, n, 0, "inventory") && list != NULL)
    DispatchInventory(s, list, AnswerAt(seg, n, 1));
  else if (Is(seg, n, 0, "sensor") && create != NULL)
    DispatchCreatedSensor(s, create, AnswerAt(seg, n, 1));
}

typedef void (*SensorIdCallback)(QXCMI_ClientTag*, void*, const char*, QXCMI_ApiErrorTag);

/* info/inbox is success, error/inbox carries the code. */
static void InfoOrError(const Snapshot* s, SensorIdCallback callback, const char* sensorId, char* const* seg, int n,
                        int at)
{
  QXCMI_ApiErrorTag code;
  if (callback == NULL || n != at + 2 || !Is(seg, n, at + 1, "inbox"))
    return;
  if (Is(seg, n, at, "info"))
    callback(s->client, s->userData, sensorId, QXCMI_API_SUCCESS);
  else if (Is(seg, n, at, "error") && ErrorCode(s, &code))
    callback(s->client, s->userData, sensorId, code);
}

static void DispatchCreatedMetrics(const Snapshot* s, QXCMI_CreateMetricsCallback create, const char* sensorId,
                                   AnswerKind kind)
{
  QXCMI_ApiErrorTag code;
  Reason why = {{0}};
  QXCMI_CreatedMetricsTag* created = kind == ANSWER_DATA ? ParseCreatedMetrics(s->payload, sensorId, &why) : NULL;
  if (Delivered(s, kind, created, &why, &code))
    create(s->client, s->userData, created, code);
}

static void DispatchMetricDescription(const Snapshot* s, QXCMI_DescribeMetricCallback describe, const char* sensorId,
                                      AnswerKind kind)
{
  QXCMI_ApiErrorTag code;
  Reason why = {{0}};
  QXCMI_MetricMetadataTag* metadata = kind == ANSWER_DATA ? ParseMetricMetadata(s->payload, &why) : NULL;
  if (Delivered(s, kind, metadata, &why, &code))
    describe(s->client, sensorId, metadata, s->userData, code);
}

static void DispatchMetricTopic(const Snapshot* s, const char* sensorId, char* const* seg, int n)
{
  /* seg[0] "sensor", seg[1] id, seg[2] "metric" */
  QXCMI_ClientTag* client = s->client;
  pthread_mutex_lock(&client->lock);
  QXCMI_CreateMetricsCallback create = client->createMetricsCallback;
  QXCMI_DeleteMetricsCallback remove = client->deleteMetricsCallback;
  QXCMI_DescribeMetricCallback describe = client->describeMetricCallback;
  pthread_mutex_unlock(&client->lock);
  const AnswerKind created = AnswerAt(seg, n, 3);
  if (created != ANSWER_NONE) {
    if (create != NULL)
      DispatchCreatedMetrics(s, create, sensorId, created);
  } else if (Is(seg, n, 3, "delete")) {
    InfoOrError(s, remove, sensorId, seg, n, 4);
  } else if (n >= 6 && CmiIsValidId(seg[3]) && Is(seg, n, 4, "inventory")) {
    if (describe != NULL)
      DispatchMetricDescription(s, describe, sensorId, AnswerAt(seg, n, 5));
  }
}

static void DispatchSensorTopic(const Snapshot* s, char* const* seg, int n)
{
  /* seg[0] "sensor", seg[1] the sensor id */
  if (n < 3 || seg[1] == NULL)
    return;
  if (!CmiIsValidId(seg[1])) {
    Reason why;
    snprintf(why.text, sizeof why.text, "sensor id %.128s is not a usable id", seg[1]);
    LogRefused(s, &why);
    return;
  }
  const char* sensorId = seg[1];
  QXCMI_ClientTag* client = s->client;
  pthread_mutex_lock(&client->lock);
  QXCMI_UpdateSensorCallback update = client->updateSensorCallback;
  QXCMI_DeleteSensorCallback remove = client->deleteSensorCallback;
  QXCMI_PushMetricValuesCallback push = client->pushMetricValuesCallback;
  pthread_mutex_unlock(&client->lock);
  QXCMI_ApiErrorTag code;
  if (Is(seg, n, 2, "update")) {
    InfoOrError(s, update, sensorId, seg, n, 3);
  } else if (Is(seg, n, 2, "delete")) {
    InfoOrError(s, remove, sensorId, seg, n, 3);
  } else if (Is(seg, n, 2, "error") && n == 4 && Is(seg, n, 3, "inbox")) {
    if (push != NULL && ErrorCode(s, &code))
      push(client, s->userData, sensorId, code);
  } else if (Is(seg, n, 2, "metric")) {
    DispatchMetricTopic(s, sensorId, seg, n);
  }
}

/* The renewal's answers; the bare request topic is the device's own request
 * coming back. */
static void DispatchRenewalTopic(QXCMI_ClientTag* client, const char* payload, size_t length, char* const* seg, int n)
{
  if (AnswerAt(seg, n, 1) != ANSWER_DATA) {
    if (n > 1)
      ReportRenewalResult(client, QXCMI_ERR_BAD_REPLY, "an answer came beside the inbox of the renewal's topic");
  } else if (Is(seg, n, 0, "checkExpireDate")) {
    HandleCheckExpireDateReply(client, payload);
  } else {
    HandleRenewCertificateReply(client, payload, length);
  }
}

/* The topic's segments after <root>/<client id>, when it is this client's;
 * NULL otherwise. */
static char* const* OwnSegments(QXCMI_ClientTag* client, char* const* segments, int count, void** userData)
{
  pthread_mutex_lock(&client->lock);
  int ours = count >= 4 && segments[1] != NULL && strcmp(segments[1], QXCMI_TOPIC_ROOT) == 0 &&
             segments[2] != NULL && client->clientId != NULL && strcmp(segments[2], client->clientId) == 0 &&
             segments[3] != NULL;
  *userData = client->userData;
  pthread_mutex_unlock(&client->lock);
  return ours ? segments + 3 : NULL;
}

void DispatchResponse(QXCMI_ClientTag* client, const char* topic, const char* payload, size_t length)
{
  CmiTrace(client, "DispatchResponse: %s\n%s", topic, payload);
  /* A payload with an embedded NUL is not the text it claims to be. */
  if (strlen(payload) != length) {
    LogParseErrorMessage(client, topic, "N/A");
    return;
  }
  char** segments = NULL;
  int count = 0;
  if (mosquitto_sub_topic_tokenise(topic, &segments, &count) != MOSQ_ERR_SUCCESS)
    return;
  void* userData = NULL;
  char* const* seg = OwnSegments(client, segments, count, &userData);
  int n = count - 3;
  if (seg != NULL && (Is(seg, n, 0, "checkExpireDate") || Is(seg, n, 0, "renewCertificate"))) {
    DispatchRenewalTopic(client, payload, length, seg, n);
  } else if (seg != NULL) {
    Snapshot s = {client, userData, topic, payload};
    if (Is(seg, n, 0, "sensor"))
      DispatchSensorTopic(&s, seg, n);
    DispatchClientTopic(&s, seg, n);
  }
  mosquitto_sub_topic_tokens_free(&segments, count);
  ForgetAnswerMessage();
}
