/* Requests to the cloud: one topic below the client's tree and one JSON
 * payload each. Answers come back through Dispatch.c. */
#include "ClientPrivate.h"

#include <json-c/json.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* "/v1.0/<client id>" followed by the formatted rest. */
static char* BuildTopic(QXCMI_ClientTag* client, QXCMI_ErrorTag* rc, const char* format, ...)
{
  /* The id is this function's own copy and is freed below on both later outcomes. No id is
     reported as QXCMI_ERR_INVAL, so callers can tell it from running out of memory. */
  char* id = CmiCopyClientId(client);
  if (id == NULL) {
    *rc = QXCMI_ERR_INVAL;
    return NULL;
  }
  va_list args;
  va_start(args, format);
  char* rest = CmiFormatV(format, args);
  va_end(args);
  /* The rest brings its own leading slash, so none stands between the last two parts: for client
     "abc", format "/sensor/%s/update" and sensor "s1" the topic ends in "/abc/sensor/s1/update". A
     NULL topic and a failed *rc go together, which lets callers test the topic alone. */
  char* topic = rest != NULL ? CmiFormat("/%s/%s%s", QXCMI_TOPIC_ROOT, id, rest) : NULL;
  free(rest);
  free(id);
  *rc = topic != NULL ? QXCMI_SUCCESS : QXCMI_ERR_NOMEM;
  return topic;
}

/* Takes over the topic and frees it whether or not anything was sent; the payload stays the
   caller's. A failed rc passed in skips the send and comes back unchanged, so callers can hand
   over an earlier failure and still have the topic released. */
static QXCMI_ErrorTag SendText(QXCMI_ClientTag* client, char* topic, QXCMI_ErrorTag rc, const char* payload)
{
  if (rc == QXCMI_SUCCESS)
    rc = SendMessageToAgent(client, topic, payload, strlen(payload));
  free(topic);
  return rc;
}

/* Sends the object in json-c's default (spaced) form and releases it. */
static QXCMI_ErrorTag SendJson(QXCMI_ClientTag* client, char* topic, QXCMI_ErrorTag rc, struct json_object* object)
{
  if (rc == QXCMI_SUCCESS) {
    /* The text lives in a buffer owned by the object, so the object may be released only after the
       send has returned. */
    const char* text = json_object_to_json_string(object);
    rc = text != NULL ? SendMessageToAgent(client, topic, text, strlen(text)) : QXCMI_ERR_JSON;
  }
  /* Reached on failure too, also with a NULL object when NewObject failed; json_object_put accepts
     NULL. */
  json_object_put(object);
  free(topic);
  return rc;
}

/* Takes over value in every case: it ends up in the object or is released here. Once *rc holds a
   failure, further calls only release their value and keep the first error, so callers can chain
   calls without checking between them. A NULL value counts as a failed allocation, which is why
   callers pass the result of json_object_new_* straight in. */
static int Add(struct json_object* object, const char* key, struct json_object* value, QXCMI_ErrorTag* rc)
{
  if (*rc != QXCMI_SUCCESS) {
    json_object_put(value);
    return 0;
  }
  if (value == NULL) {
    *rc = QXCMI_ERR_NOMEM;
    return 0;
  }
  /* Every key here is a literal: json-c need not copy it. */
  if (json_object_object_add_ex(object, key, value, JSON_C_OBJECT_ADD_CONSTANT_KEY) != 0) {
    json_object_put(value);
    *rc = QXCMI_ERR_JSON;
    return 0;
  }
  return 1;
}

static struct json_object* NewObject(QXCMI_ErrorTag* rc)
{
  struct json_object* object = json_object_new_object();
  if (object == NULL)
    *rc = QXCMI_ERR_NOMEM;
  return object;
}

/* A NULL id means "not used by this request" and passes. Callers that need an id must therefore
   test it for NULL themselves, as they do next to this call. Ids are checked because they become
   parts of the topic path. */
static int Ready(QXCMI_ClientTag* client, const char* id1, const char* id2)
{
  return client != NULL && (id1 == NULL || CmiIsValidId(id1)) && (id2 == NULL || CmiIsValidId(id2));
}

QXCMI_ErrorTag QXCMI_CreateSensor(QXCMI_ClientTag* client, const char* sensorName)
{
  if (!Ready(client, NULL, NULL) || sensorName == NULL)
    return QXCMI_ERR_INVAL;
  QXCMI_ErrorTag rc;
  char* topic = BuildTopic(client, &rc, "/sensor/create");
  if (topic == NULL)
    return rc;
  /* From here on a failure must still go through SendJson, which sends nothing but frees the topic
     and the object. */
  struct json_object* object = NewObject(&rc);
  if (object != NULL)
    Add(object, "name", json_object_new_string(sensorName), &rc);
  return SendJson(client, topic, rc, object);
}

QXCMI_ErrorTag QXCMI_UpdateSensor(QXCMI_ClientTag* client, const char* sensorId, const char* newName)
{
  if (!Ready(client, sensorId, NULL) || sensorId == NULL || newName == NULL)
    return QXCMI_ERR_INVAL;
  QXCMI_ErrorTag rc;
  char* topic = BuildTopic(client, &rc, "/sensor/%s/update", sensorId);
  if (topic == NULL)
    return rc;
  struct json_object* object = NewObject(&rc);
  if (object != NULL)
    Add(object, "name", json_object_new_string(newName), &rc);
  return SendJson(client, topic, rc, object);
}

QXCMI_ErrorTag QXCMI_DeleteSensor(QXCMI_ClientTag* client, const char* sensorId)
{
  if (!Ready(client, sensorId, NULL) || sensorId == NULL)
    return QXCMI_ERR_INVAL;
  QXCMI_ErrorTag rc;
  char* topic = BuildTopic(client, &rc, "/sensor/%s/delete", sensorId);
  return topic == NULL ? rc : SendText(client, topic, rc, "{}");
}

QXCMI_ErrorTag QXCMI_CreateMetrics(QXCMI_ClientTag* client, const char* sensorId,
                                   QXCMI_MetricSchemaContainerTag* schemas)
{
  if (!Ready(client, sensorId, NULL) || sensorId == NULL || schemas == NULL || schemas->object == NULL)
    return QXCMI_ERR_INVAL;
  QXCMI_ErrorTag rc;
  char* topic = BuildTopic(client, &rc, "/sensor/%s/metric", sensorId);
  if (topic == NULL)
    return rc;
  const char* text = json_object_to_json_string(schemas->object);
  /* The schema tree still belongs to the container, so its text goes through SendText; SendJson
     would release the caller's object. */
  return SendText(client, topic, text != NULL ? QXCMI_SUCCESS : QXCMI_ERR_JSON, text != NULL ? text : "");
}

/* The default case reads the union as a string, so the item must have passed
   CmiMetricValuesSendable first. A NULL result, from a failed allocation, is turned into an error
   by Add. */
static struct json_object* ValueOf(const QXCMI_MetricValueTag* item)
{
  switch (item->valueType) {
  case QXCMI_VALUE_TYPE_INTEGER:
    return json_object_new_int64(item->value.intValue);
  case QXCMI_VALUE_TYPE_DOUBLE:
    return json_object_new_double(item->value.doubleValue);
  case QXCMI_VALUE_TYPE_BOOL:
    return json_object_new_boolean(item->value.boolValue != 0);
  default:
    return json_object_new_string(item->value.stringValue);
  }
}

/* Fills entry i of a metric list; failures are left in *rc. */
typedef void (*FillMetricEntry)(struct json_object* entry, const void* items, int32_t i, QXCMI_ErrorTag* rc);

/* {"metrics": [entry, ...]} with one entry per item. On failure *rc says why
 * and the object, if any, is still returned so the caller releases it. */
static struct json_object* NewMetricList(int32_t count, FillMetricEntry fill, const void* items, QXCMI_ErrorTag* rc)
{
  struct json_object* object = NewObject(rc);
  struct json_object* metrics = json_object_new_array();
  /* Without an object nothing can own the array, so it is released here. Otherwise Add takes it
     over, and metrics remains a borrowed pointer for the loop to append through. */
  if (object == NULL)
    json_object_put(metrics);
  else if (Add(object, "metrics", metrics, rc)) {
    for (int32_t i = 0; i < count && *rc == QXCMI_SUCCESS; ++i) {
      struct json_object* entry = NewObject(rc);
      if (entry == NULL)
        break;
      fill(entry, items, i, rc);
      /* A successful append hands the entry to the array, and clearing the pointer makes the
         release below do nothing. After a failed fill or append the entry is still owned here and
         that same release frees it. */
      if (*rc == QXCMI_SUCCESS && json_object_array_add(metrics, entry) != 0)
        *rc = QXCMI_ERR_JSON;
      else if (*rc == QXCMI_SUCCESS)
        entry = NULL;
      json_object_put(entry);
    }
  }
  return object;
}

static void AddMetricValue(struct json_object* entry, const void* items, int32_t i, QXCMI_ErrorTag* rc)
{
  const QXCMI_MetricValueTag* item = &((const QXCMI_MetricValueTag*)items)[i];
  Add(entry, "metricId", json_object_new_string(item->metricId), rc);
  Add(entry, "value", ValueOf(item), rc);
}

static void AddMetricId(struct json_object* entry, const void* items, int32_t i, QXCMI_ErrorTag* rc)
{
  Add(entry, "metricId", json_object_new_string(((const char* const*)items)[i]), rc);
}

/* Guards the code that reads the items without checks of its own: the type range keeps ValueOf's
   default case to real strings, and the non-NULL metricId is needed by the strcmp in SameShape. An
   empty container is refused as well. */
int CmiMetricValuesSendable(const QXCMI_MetricValueContainerTag* values)
{
  if (values == NULL || values->count < 1 || values->items == NULL)
    return 0;
  /* A double that is not finite has no JSON form. */
  for (int32_t i = 0; i < values->count; ++i) {
    const QXCMI_MetricValueTag* item = &values->items[i];
    if (item->valueType < QXCMI_VALUE_TYPE_INTEGER || item->valueType > QXCMI_VALUE_TYPE_STRING ||
        item->metricId == NULL || (item->valueType == QXCMI_VALUE_TYPE_STRING && item->value.stringValue == NULL) ||
        (item->valueType == QXCMI_VALUE_TYPE_DOUBLE && !isfinite(item->value.doubleValue)))
      return 0;
  }
  return 1;
}

struct json_object* CmiMetricValuesJson(const QXCMI_MetricValueContainerTag* values, QXCMI_ErrorTag* rc)
{
  /* Checked before anything is built: one bad item sends nothing. */
  *rc = QXCMI_ERR_INVAL;
  if (!CmiMetricValuesSendable(values))
    return NULL;
  *rc = QXCMI_SUCCESS;
  return NewMetricList(values->count, AddMetricValue, values->items, rc);
}

QXCMI_ErrorTag QXCMI_PushMetricValues(QXCMI_ClientTag* client, const char* sensorId,
                                      QXCMI_MetricValueContainerTag* values)
{
  if (!Ready(client, sensorId, NULL) || sensorId == NULL)
    return QXCMI_ERR_INVAL;
  QXCMI_ErrorTag rc;
  int kept = 0;
  /* When kept is set, the tree belongs to this thread's slot and will be reused by its next push,
     so it must not be released here. When it is 0, this function owns the tree, even a partly
     built one returned along with an error. */
  struct json_object* object = CmiMetricValuesTree(values, &rc, &kept);
  char* topic = rc == QXCMI_SUCCESS ? BuildTopic(client, &rc, "/sensor/%s", sensorId) : NULL;
  if (topic != NULL) {
    const char* text = json_object_to_json_string(object);
    /* SendText frees the topic but leaves the object alone, as a kept tree requires. */
    rc = SendText(client, topic, text != NULL ? QXCMI_SUCCESS : QXCMI_ERR_JSON, text != NULL ? text : "");
  }
  if (!kept)
    json_object_put(object);
  return rc;
}

QXCMI_ErrorTag QXCMI_DeleteMetrics(QXCMI_ClientTag* client, const char* sensorId, const char* const* metricIds,
                                   int32_t count)
{
  if (!Ready(client, sensorId, NULL) || sensorId == NULL || metricIds == NULL || count <= 0)
    return QXCMI_ERR_INVAL;
  /* The whole list is checked before anything is built, since AddMetricId passes each id to json-c
     unchecked. */
  for (int32_t i = 0; i < count; ++i)
    if (metricIds[i] == NULL)
      return QXCMI_ERR_INVAL;
  QXCMI_ErrorTag rc;
  char* topic = BuildTopic(client, &rc, "/sensor/%s/metric/delete", sensorId);
  if (topic == NULL)
    return rc;
  struct json_object* object = NewMetricList(count, AddMetricId, metricIds, &rc);
  return SendJson(client, topic, rc, object);
}

/* Takes the topic just as BuildTopic returned it, so the report functions need no NULL test of
   their own; rc then already holds the reason. codeKey must be a literal, because Add stores keys
   without copying them. */
static QXCMI_ErrorTag SendError(QXCMI_ClientTag* client, char* topic, QXCMI_ErrorTag rc, const char* codeKey,
                                int32_t errorCode, const char* message)
{
  if (topic == NULL)
    return rc;
  struct json_object* object = NewObject(&rc);
  if (object != NULL) {
    Add(object, codeKey, json_object_new_int(errorCode), &rc);
    Add(object, "errorMessage", json_object_new_string(message), &rc);
  }
  return SendJson(client, topic, rc, object);
}

QXCMI_ErrorTag QXCMI_ReportClientError(QXCMI_ClientTag* client, int32_t errorCode, const char* message)
{
  if (!Ready(client, NULL, NULL) || message == NULL)
    return QXCMI_ERR_INVAL;
  QXCMI_ErrorTag rc;
  char* topic = BuildTopic(client, &rc, "/error");
  /* "errocode" (sic) is what the cloud reads on this topic. */
  return SendError(client, topic, rc, "errocode", errorCode, message);
}

QXCMI_ErrorTag QXCMI_ReportSensorError(QXCMI_ClientTag* client, const char* sensorId, int32_t errorCode,
                                       const char* message)
{
  if (!Ready(client, sensorId, NULL) || sensorId == NULL || message == NULL)
    return QXCMI_ERR_INVAL;
  QXCMI_ErrorTag rc;
  char* topic = BuildTopic(client, &rc, "/sensor/%s/error", sensorId);
  return SendError(client, topic, rc, "errorcode", errorCode, message);
}

QXCMI_ErrorTag QXCMI_ReportMetricError(QXCMI_ClientTag* client, const char* sensorId, const char* metricId,
                                       int32_t errorCode, const char* message)
{
  if (!Ready(client, sensorId, metricId) || sensorId == NULL || metricId == NULL || message == NULL)
    return QXCMI_ERR_INVAL;
  QXCMI_ErrorTag rc;
  char* topic = BuildTopic(client, &rc, "/sensor/%s/metric/%s/error", sensorId, metricId);
  return SendError(client, topic, rc, "errorcode", errorCode, message);
}

QXCMI_ErrorTag QXCMI_ListSensors(QXCMI_ClientTag* client)
{
  if (client == NULL)
    return QXCMI_ERR_INVAL;
  QXCMI_ErrorTag rc;
  char* topic = BuildTopic(client, &rc, "/inventory");
  return topic == NULL ? rc : SendText(client, topic, rc, "{}");
}

QXCMI_ErrorTag QXCMI_DescribeMetric(QXCMI_ClientTag* client, const char* sensorId, const char* metricId)
{
  if (!Ready(client, sensorId, metricId) || sensorId == NULL || metricId == NULL)
    return QXCMI_ERR_INVAL;
  QXCMI_ErrorTag rc;
  char* topic = BuildTopic(client, &rc, "/sensor/%s/metric/%s/inventory", sensorId, metricId);
  return topic == NULL ? rc : SendText(client, topic, rc, "{}");
}

QXCMI_ErrorTag QXCMI_CheckConnection(QXCMI_ClientTag* client)
{
  if (client == NULL)
    return QXCMI_ERR_INVAL;
  QXCMI_ErrorTag rc;
  char* topic = BuildTopic(client, &rc, "/ping");
  /* The result tells only whether the request could be sent, not what the cloud answers. */
  return topic == NULL ? rc : SendText(client, topic, rc, "{\"request\":\"CheckProvisioning\"}");
}
