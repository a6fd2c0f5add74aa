/* Routing of the cloud's answers on the client's topic tree to the callbacks,
 * and the parsing of their payloads. */
#include "ClientPrivate.h"

#include <json-c/json.h>
#include <mosquitto.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Why an answer was refused, for its log line; sized for an id of the
 * longest accepted length and some words around it. */
typedef struct Reason {
  char text[256];
} Reason;

static void Because(Reason* why, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void Because(Reason* why, const char* format, ...)
{
  if (why == NULL)
    return;
  va_list args;
  va_start(args, format);
  vsnprintf(why->text, sizeof why->text, format, args);
  va_end(args);
}

QXCMI_ApiErrorTag GetApiErrorCode(int64_t errorcode)
{
  return errorcode >= 1 && errorcode <= 19 ? (QXCMI_ApiErrorTag)errorcode : QXCMI_API_UNKNOWN_ERROR;
}

void LogParseErrorMessage(QXCMI_ClientTag* client, const char* topic, const char* payload)
{
  CmiLog(client, "Failed to parse API error: topic - %s, errMessage - %s", topic != NULL ? topic : "N/A",
         payload != NULL ? payload : "N/A");
}

/* A member read as text: strings as they are, other values as their JSON
 * text; only a missing or null member is absent. */
static const char* Text(struct json_object* object, const char* key)
{
  struct json_object* member = NULL;
  if (object == NULL || !json_object_is_type(object, json_type_object) ||
      !json_object_object_get_ex(object, key, &member) || member == NULL)
    return NULL;
  return json_object_get_string(member);
}

/* Ids go into topics and file names later: one with "/", "+" or "#" would
 * change which topic they name. */
static const char* Id(struct json_object* object, const char* key, Reason* why)
{
  const char* id = Text(object, key);
  if (CmiIsValidId(id))
    return id;
  if (id == NULL)
    Because(why, "no \"%s\"", key);
  else
    Because(why, "\"%s\" %.128s is not a usable id", key, id);
  return NULL;
}

/* A text member that must be there. */
static const char* Needed(struct json_object* object, const char* key, Reason* why)
{
  const char* text = Text(object, key);
  if (text == NULL)
    Because(why, "no \"%s\"", key);
  return text;
}

/* The error answer being dispatched on this thread, for
 * QXCMI_AnswerErrorMessage: its client and its "errorMessage" (a copy, freed
 * once the answer has been dispatched). */
static _Thread_local QXCMI_ClientTag* t_answerClient;
static _Thread_local char* t_answerMessage;

static void ForgetAnswerMessage(void)
{
  free(t_answerMessage);
  t_answerMessage = NULL;
  t_answerClient = NULL;
}

const char* QXCMI_AnswerErrorMessage(QXCMI_ClientTag* client)
{
  return client != NULL && client == t_answerClient ? t_answerMessage : NULL;
}

static int ParseApiError(QXCMI_ClientTag* client, const char* payload, QXCMI_ApiErrorTag* code)
{
  struct json_object* root = json_tokener_parse(payload);
  struct json_object* member = NULL;
  int ok = root != NULL && json_object_is_type(root, json_type_object) &&
           json_object_object_get_ex(root, "errorcode", &member) && json_object_is_type(member, json_type_int);
  if (ok) {
    *code = GetApiErrorCode(json_object_get_int64(member));
    const char* message = Text(root, "errorMessage");
    ForgetAnswerMessage();
    t_answerMessage = message != NULL ? strdup(message) : NULL;
    t_answerClient = t_answerMessage != NULL ? client : NULL;
  }
  json_object_put(root);
  return ok;
}

/* The payload as a JSON array whose length fits the lists' int32 counts;
 * NULL for anything else. */
static struct json_object* ParseArray(const char* payload, size_t* count, Reason* why)
{
  struct json_object* root = json_tokener_parse(payload);
  if (root == NULL || !json_object_is_type(root, json_type_array) || json_object_array_length(root) > INT32_MAX) {
    Because(why, "not a JSON array");
    json_object_put(root);
    return NULL;
  }
  *count = json_object_array_length(root);
  return root;
}

static QXCMI_SensorsInfoTag* ParseSensorsInfo(const char* payload, Reason* why)
{
  size_t count = 0;
  struct json_object* root = ParseArray(payload, &count, why);
  if (root == NULL)
    return NULL;
  QXCMI_SensorsInfoTag* list = calloc(1, sizeof *list);
  if (list != NULL && count > 0 && (list->sensors = calloc(count, sizeof *list->sensors)) == NULL) {
    free(list);
    list = NULL;
  }
  int ok = list != NULL;
  for (size_t i = 0; ok && i < count; ++i) {
    struct json_object* entry = json_object_array_get_idx(root, i);
    const char* name = Needed(entry, "name", why);
    const char* sensorId = name != NULL ? Id(entry, "sensorId", why) : NULL;
    struct json_object* metrics = NULL;
    if (name == NULL || sensorId == NULL || !json_object_object_get_ex(entry, "metrics", &metrics) ||
        !json_object_is_type(metrics, json_type_array) || json_object_array_length(metrics) > INT32_MAX) {
      if (name != NULL && sensorId != NULL)
        Because(why, "no \"metrics\" array");
      ok = 0;
      break;
    }
    QXCMI_SensorInfoTag* sensor = &list->sensors[list->count++];
    sensor->name = strdup(name);
    sensor->sensorId = strdup(sensorId);
    size_t metricCount = json_object_array_length(metrics);
    if (metricCount > 0)
      sensor->metrics = calloc(metricCount, sizeof *sensor->metrics);
    ok = sensor->name != NULL && sensor->sensorId != NULL && (metricCount == 0 || sensor->metrics != NULL);
    for (size_t m = 0; ok && m < metricCount; ++m) {
      const char* metricId = Id(json_object_array_get_idx(metrics, m), "metricId", why);
      if (metricId == NULL || (sensor->metrics[m].metricId = strdup(metricId)) == NULL)
        ok = 0;
      else
        sensor->metricsCount++;
    }
  }
  json_object_put(root);
  if (!ok) {
    QXCMI_DestroySensorsInfo(list);
    return NULL;
  }
  return list;
}

static QXCMI_CreatedMetricsTag* ParseCreatedMetrics(const char* payload, const char* sensorId, Reason* why)
{
  size_t count = 0;
  struct json_object* root = ParseArray(payload, &count, why);
  if (root == NULL)
    return NULL;
  QXCMI_CreatedMetricsTag* list = calloc(1, sizeof *list);
  int ok = list != NULL && (list->sensorId = strdup(sensorId)) != NULL;
  if (ok && count > 0)
    ok = (list->metrics = calloc(count, sizeof *list->metrics)) != NULL;
  for (size_t i = 0; ok && i < count; ++i) {
    struct json_object* entry = json_object_array_get_idx(root, i);
    const char* metricId = Id(entry, "metricId", why);
    const char* matchingId = metricId != NULL ? Needed(entry, "matchingId", why) : NULL;
    if (metricId == NULL || matchingId == NULL) {
      ok = 0;
      break;
    }
    QXCMI_CreatedMetricTag* created = &list->metrics[list->count++];
    created->metricId = strdup(metricId);
    created->matchingId = strdup(matchingId);
    ok = created->metricId != NULL && created->matchingId != NULL;
  }
  json_object_put(root);
  if (!ok) {
    QXCMI_DestroyCreatedMetrics(list);
    return NULL;
  }
  return list;
}

static QXCMI_MetricMetadataTag* ParseMetricMetadata(const char* payload, Reason* why)
{
  struct json_object* root = json_tokener_parse(payload);
  QXCMI_MetricMetadataTag* record = calloc(1, sizeof *record);
  struct json_object* lastUpdated = NULL;
  Because(why, "not a complete metric description");
  const char* metricId = Id(root, "metricId", why);
  const char* unit = Text(root, "valueUnit");
  const char* type = Text(root, "valueType");
  const char* annotation = Text(root, "valueAnnotation");
  const char* value = Text(root, "value");
  const char* name = Text(root, "name");
  int ok = record != NULL && metricId != NULL && value != NULL && name != NULL &&
           json_object_object_get_ex(root, "lastUpdated", &lastUpdated) &&
           json_object_is_type(lastUpdated, json_type_int);
  if (ok && unit != NULL && GetValueUnitFromStr(unit) != QXCMI_UNIT_NO_UNIT) {
    record->valueUnit = GetValueUnitFromStr(unit);
  } else if (ok && type != NULL && annotation != NULL && GetValueTypeFromStr(type) != QXCMI_VALUE_TYPE_NON) {
    record->valueType = GetValueTypeFromStr(type);
    ok = (record->valueAnnotation = strdup(annotation)) != NULL;
  } else {
    ok = 0;
  }
  if (ok) {
    record->lastUpdated = json_object_get_int64(lastUpdated);
    record->metricId = strdup(metricId);
    record->value = strdup(value);
    record->name = strdup(name);
    ok = record->metricId != NULL && record->value != NULL && record->name != NULL;
  }
  json_object_put(root);
  if (!ok) {
    QXCMI_DestroyMetricMetadata(record);
    return NULL;
  }
  return record;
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

static void DispatchClientTopic(const Snapshot* s, char* const* seg, int n)
{
  QXCMI_ClientTag* client = s->client;
  pthread_mutex_lock(&client->lock);
  QXCMI_CheckConnectionCallback ping = client->checkConnectionCallback;
  QXCMI_ListSensorsCallback list = client->listSensorsCallback;
  QXCMI_CreateSensorCallback create = client->createSensorCallback;
  pthread_mutex_unlock(&client->lock);
  QXCMI_ApiErrorTag code;
  Reason why = {{0}};
  if (Is(seg, n, 0, "ping") && n == 3 && Is(seg, n, 1, "info") && Is(seg, n, 2, "inbox")) {
    if (ping != NULL)
      ping(client, s->userData, QXCMI_API_SUCCESS);
  } else if (Is(seg, n, 0, "ping") && n == 3 && Is(seg, n, 1, "error") && Is(seg, n, 2, "inbox")) {
    if (ping != NULL && ErrorCode(s, &code))
      ping(client, s->userData, code);
  } else if (Is(seg, n, 0, "inventory") && n == 2 && Is(seg, n, 1, "inbox")) {
    QXCMI_SensorsInfoTag* sensors = list != NULL ? ParseSensorsInfo(s->payload, &why) : NULL;
    if (sensors != NULL)
      list(client, sensors, s->userData, QXCMI_API_SUCCESS);
    else if (list != NULL)
      LogRefused(s, &why);
  } else if (Is(seg, n, 0, "inventory") && n == 3 && Is(seg, n, 1, "error") && Is(seg, n, 2, "inbox")) {
    if (list != NULL && ErrorCode(s, &code))
      list(client, NULL, s->userData, code);
  } else if (Is(seg, n, 0, "sensor") && n == 2 && Is(seg, n, 1, "inbox")) {
    if (create == NULL)
      return;
    struct json_object* root = json_tokener_parse(s->payload);
    const char* name = Needed(root, "name", &why);
    const char* sensorId = name != NULL ? Id(root, "sensorId", &why) : NULL;
    if (name != NULL && sensorId != NULL)
      create(client, s->userData, name, sensorId, QXCMI_API_SUCCESS);
    else
      LogRefused(s, &why);
    json_object_put(root);
  } else if (Is(seg, n, 0, "sensor") && n == 3 && Is(seg, n, 1, "error") && Is(seg, n, 2, "inbox")) {
    if (create != NULL && ErrorCode(s, &code))
      create(client, s->userData, NULL, NULL, code);
  }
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

static void DispatchMetricTopic(const Snapshot* s, const char* sensorId, char* const* seg, int n)
{
  /* seg[0] "sensor", seg[1] id, seg[2] "metric" */
  QXCMI_ClientTag* client = s->client;
  pthread_mutex_lock(&client->lock);
  QXCMI_CreateMetricsCallback create = client->createMetricsCallback;
  QXCMI_DeleteMetricsCallback remove = client->deleteMetricsCallback;
  QXCMI_DescribeMetricCallback describe = client->describeMetricCallback;
  pthread_mutex_unlock(&client->lock);
  QXCMI_ApiErrorTag code;
  Reason why = {{0}};
  if (n == 4 && Is(seg, n, 3, "inbox")) {
    QXCMI_CreatedMetricsTag* created = create != NULL ? ParseCreatedMetrics(s->payload, sensorId, &why) : NULL;
    if (created != NULL)
      create(client, s->userData, created, QXCMI_API_SUCCESS);
    else if (create != NULL)
      LogRefused(s, &why);
  } else if (n == 5 && Is(seg, n, 3, "error") && Is(seg, n, 4, "inbox")) {
    if (create != NULL && ErrorCode(s, &code))
      create(client, s->userData, NULL, code);
  } else if (Is(seg, n, 3, "delete")) {
    InfoOrError(s, remove, sensorId, seg, n, 4);
  } else if (n >= 6 && CmiIsValidId(seg[3]) && Is(seg, n, 4, "inventory")) {
    if (describe == NULL)
      return;
    if (n == 6 && Is(seg, n, 5, "inbox")) {
      QXCMI_MetricMetadataTag* metadata = ParseMetricMetadata(s->payload, &why);
      if (metadata != NULL)
        describe(client, sensorId, metadata, s->userData, QXCMI_API_SUCCESS);
      else
        LogRefused(s, &why);
    } else if (n == 7 && Is(seg, n, 5, "error") && Is(seg, n, 6, "inbox") && ErrorCode(s, &code)) {
      describe(client, sensorId, NULL, s->userData, code);
    }
  }
}

static void DispatchSensorTopic(const Snapshot* s, char* const* seg, int n)
{
  /* seg[0] "sensor", seg[1] the sensor id */
  if (n < 3 || seg[1] == NULL)
    return;
  if (!CmiIsValidId(seg[1])) {
    Reason why;
    Because(&why, "sensor id %.128s is not a usable id", seg[1]);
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
  pthread_mutex_lock(&client->lock);
  int ours = count >= 4 && segments[1] != NULL && strcmp(segments[1], QXCMI_TOPIC_ROOT) == 0 &&
             segments[2] != NULL && client->clientId != NULL && strcmp(segments[2], client->clientId) == 0 &&
             segments[3] != NULL;
  void* userData = client->userData;
  pthread_mutex_unlock(&client->lock);
  if (ours) {
    Snapshot s = {client, userData, topic, payload};
    char* const* seg = segments + 3;
    int n = count - 3;
    if (Is(seg, n, 0, "checkExpireDate") || Is(seg, n, 0, "renewCertificate")) {
      /* The bare request topic is the device's own request coming back. */
      if (n == 2 && Is(seg, n, 1, "inbox")) {
        if (Is(seg, n, 0, "checkExpireDate"))
          HandleCheckExpireDateReply(client, payload);
        else
          HandleRenewCertificateReply(client, payload, length);
      } else if (n > 1) {
        ReportRenewalResult(client, QXCMI_ERR_BAD_REPLY, "");
      }
    } else if (Is(seg, n, 0, "sensor")) {
      DispatchSensorTopic(&s, seg, n);
      DispatchClientTopic(&s, seg, n);
    } else {
      DispatchClientTopic(&s, seg, n);
    }
  }
  mosquitto_sub_topic_tokens_free(&segments, count);
  ForgetAnswerMessage();
}
