/* The cloud's answers read into the library's records: each refusal says
 * why, for the log line of the answer that is dropped. */
#include "Answers.h"
#include "ClientPrivate.h"

#include <json-c/json.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Because(Reason* why, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void Because(Reason* why, const char* format, ...)
{
  /* Callers that do not want a reason may pass NULL. A longer reason is cut to the size of the
     text and stays terminated. */
  if (why == NULL)
    return;
  va_list args;
  va_start(args, format);
  vsnprintf(why->text, sizeof why->text, format, args);
  va_end(args);
}

QXCMI_ApiErrorTag GetApiErrorCode(int64_t errorcode)
{
  /* Codes 1 to 19 are taken over as they are; 0, 20 or a negative number becomes the unknown
     error, so the cast never yields a value outside the range checked here. */
  return errorcode >= 1 && errorcode <= 19 ? (QXCMI_ApiErrorTag)errorcode : QXCMI_API_UNKNOWN_ERROR;
}

/* A member read as text: strings as they are, other values as their JSON
 * text; only a missing or null member is absent. */
const char* AnswerText(struct json_object* object, const char* key)
{
  struct json_object* member = NULL;
  if (object == NULL || !json_object_is_type(object, json_type_object) ||
      !json_object_object_get_ex(object, key, &member) || member == NULL)
    return NULL;
  /* The text belongs to the member and goes when the parsed answer is put. Whoever keeps it longer
     has to copy it first, as the parsers below do with strdup. */
  return json_object_get_string(member);
}

/* Ids go into topics and file names later: one with "/", "+" or "#" would
 * change which topic they name. */
static const char* Id(struct json_object* object, const char* key, Reason* why)
{
  const char* id = AnswerText(object, key);
  if (CmiIsValidId(id))
    return id;
  /* The id is cut to 128 characters in the message, which leaves room for the key and the words
     around it. */
  if (id == NULL)
    Because(why, "no \"%s\"", key);
  else
    Because(why, "\"%s\" %.128s is not a usable id", key, id);
  return NULL;
}

/* A text member that must be there. */
static const char* Needed(struct json_object* object, const char* key, Reason* why)
{
  const char* text = AnswerText(object, key);
  if (text == NULL)
    Because(why, "no \"%s\"", key);
  return text;
}

/* The error answer being dispatched on this thread, for
 * QXCMI_AnswerErrorMessage: its client and its "errorMessage" (a copy, freed
 * once the answer has been dispatched). */
static _Thread_local QXCMI_ClientTag* t_answerClient;
static _Thread_local char* t_answerMessage;

/* Both variables are thread-local, so this has to run on the thread that parsed the answer. A
   second call does no harm, since free accepts NULL. */
void ForgetAnswerMessage(void)
{
  free(t_answerMessage);
  t_answerMessage = NULL;
  t_answerClient = NULL;
}

const char* QXCMI_AnswerErrorMessage(QXCMI_ClientTag* client)
{
  /* The client is compared so that a message kept for one client is not handed out for another.
     The pointer is valid until ForgetAnswerMessage or the next error answer parsed on this thread. */
  return client != NULL && client == t_answerClient ? t_answerMessage : NULL;
}

int ParseApiError(QXCMI_ClientTag* client, const char* payload, QXCMI_ApiErrorTag* code)
{
  struct json_object* root = json_tokener_parse(payload);
  struct json_object* member = NULL;
  /* The code must be a JSON integer: {"errorcode": 5} is an error answer, {"errorcode": "5"} is
     not. On a refusal neither *code nor the kept message is touched. */
  int ok = root != NULL && json_object_is_type(root, json_type_object) &&
           json_object_object_get_ex(root, "errorcode", &member) && json_object_is_type(member, json_type_int);
  if (ok) {
    *code = GetApiErrorCode(json_object_get_int64(member));
    const char* message = AnswerText(root, "errorMessage");
    /* Releases the message of an earlier error answer on this thread, which would leak if the
       pointer were simply overwritten. */
    ForgetAnswerMessage();
    t_answerMessage = message != NULL ? strdup(message) : NULL;
    /* Without a message, whether absent or not copied, no client is remembered either; the code
       alone still makes the answer an error. */
    t_answerClient = t_answerMessage != NULL ? client : NULL;
  }
  json_object_put(root);
  return ok;
}

/* The payload as a JSON array whose length fits the lists' int32 counts;
 * NULL for anything else. */
static struct json_object* ParseArray(const char* payload, size_t* count, Reason* why)
{
  /* The parser returns NULL for text that is not JSON, and also for the JSON text null; both end
     in the refusal below. */
  struct json_object* root = json_tokener_parse(payload);
  if (root == NULL || !json_object_is_type(root, json_type_array) || json_object_array_length(root) > INT32_MAX) {
    Because(why, "not a JSON array");
    json_object_put(root);
    return NULL;
  }
  *count = json_object_array_length(root);
  /* The caller now owns the array and has to put it. */
  return root;
}

/* One entry of the inventory, appended to the list: its name, its id and
 * its metrics' ids. */
static int ParseSensorInfo(struct json_object* entry, QXCMI_SensorsInfoTag* list, Reason* why)
{
  /* The name is checked first and the id only when the name is there, so the reason tells of the
     first thing found wrong. */
  const char* name = Needed(entry, "name", why);
  const char* sensorId = name != NULL ? Id(entry, "sensorId", why) : NULL;
  if (name == NULL || sensorId == NULL)
    return 0;
  struct json_object* metrics = NULL;
  /* The array may be empty but must be present. The entry is known to be an object by now, because
     Needed found a member in it. */
  if (!json_object_object_get_ex(entry, "metrics", &metrics) || !json_object_is_type(metrics, json_type_array) ||
      json_object_array_length(metrics) > INT32_MAX) {
    Because(why, "no \"metrics\" array");
    return 0;
  }
  /* The slot is counted before its copies are made, so that a half-filled sensor is part of the
     list when ParseSensorsInfo destroys it after a failure. */
  QXCMI_SensorInfoTag* sensor = &list->sensors[list->count++];
  sensor->name = strdup(name);
  sensor->sensorId = strdup(sensorId);
  size_t metricCount = json_object_array_length(metrics);
  /* calloc may return NULL for zero elements, which would look like lack of memory, so a sensor
     without metrics gets no array. */
  if (metricCount > 0)
    sensor->metrics = calloc(metricCount, sizeof *sensor->metrics);
  int ok = sensor->name != NULL && sensor->sensorId != NULL && (metricCount == 0 || sensor->metrics != NULL);
  for (size_t m = 0; ok && m < metricCount; ++m) {
    const char* metricId = Id(json_object_array_get_idx(metrics, m), "metricId", why);
    /* Here the count rises only after the copy succeeded, so metricsCount covers nothing but
       metrics that have their id. */
    if (metricId == NULL || (sensor->metrics[m].metricId = strdup(metricId)) == NULL)
      ok = 0;
    else
      sensor->metricsCount++;
  }
  return ok;
}

QXCMI_SensorsInfoTag* ParseSensorsInfo(const char* payload, Reason* why)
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
  /* One refused entry drops the whole answer: the loop stops and the entries read before it are
     destroyed too. */
  for (size_t i = 0; ok && i < count; ++i)
    ok = ParseSensorInfo(json_object_array_get_idx(root, i), list, why);
  json_object_put(root);
  if (!ok) {
    QXCMI_DestroySensorsInfo(list);
    return NULL;
  }
  return list;
}

struct json_object* ParseCreatedSensor(const char* payload, const char** name, const char** sensorId, Reason* why)
{
  /* The result may be NULL; Needed then finds no member and the answer is refused for its missing
     name. */
  struct json_object* root = json_tokener_parse(payload);
  *name = Needed(root, "name", why);
  *sensorId = *name != NULL ? Id(root, "sensorId", why) : NULL;
  if (*name != NULL && *sensorId != NULL)
    return root;
  json_object_put(root);
  return NULL;
}

QXCMI_CreatedMetricsTag* ParseCreatedMetrics(const char* payload, const char* sensorId, Reason* why)
{
  size_t count = 0;
  struct json_object* root = ParseArray(payload, &count, why);
  if (root == NULL)
    return NULL;
  QXCMI_CreatedMetricsTag* list = calloc(1, sizeof *list);
  /* The answer does not carry the sensor's id, so the caller's is copied into the record. */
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
    /* Counted before the copies, so that a failed strdup leaves the entry within the list that is
       destroyed below. */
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

/* A known unit, else a known type with its annotation. */
static int ParseValueKind(struct json_object* root, QXCMI_MetricMetadataTag* record)
{
  const char* unit = AnswerText(root, "valueUnit");
  const char* type = AnswerText(root, "valueType");
  const char* annotation = AnswerText(root, "valueAnnotation");
  /* A known unit decides alone, and a type beside it is not looked at. An unknown unit is no
     refusal yet: the type and annotation are tried next. */
  if (unit != NULL && GetValueUnitFromStr(unit) != QXCMI_UNIT_NO_UNIT) {
    record->valueUnit = GetValueUnitFromStr(unit);
    return 1;
  }
  if (type == NULL || annotation == NULL || GetValueTypeFromStr(type) == QXCMI_VALUE_TYPE_NON)
    return 0;
  record->valueType = GetValueTypeFromStr(type);
  return (record->valueAnnotation = strdup(annotation)) != NULL;
}

QXCMI_MetricMetadataTag* ParseMetricMetadata(const char* payload, Reason* why)
{
  struct json_object* root = json_tokener_parse(payload);
  QXCMI_MetricMetadataTag* record = calloc(1, sizeof *record);
  struct json_object* lastUpdated = NULL;
  /* Set first as the general reason. A missing or unusable metricId replaces it with a more exact
     one; the other failures keep it. */
  Because(why, "not a complete metric description");
  const char* metricId = Id(root, "metricId", why);
  const char* value = AnswerText(root, "value");
  const char* name = AnswerText(root, "name");
  /* The order matters: a value that was found proves that root is an object before it is searched
     for lastUpdated, and ParseValueKind comes last because it writes into the record. */
  int ok = record != NULL && metricId != NULL && value != NULL && name != NULL &&
           json_object_object_get_ex(root, "lastUpdated", &lastUpdated) &&
           json_object_is_type(lastUpdated, json_type_int) && ParseValueKind(root, record);
  if (ok) {
    record->lastUpdated = json_object_get_int64(lastUpdated);
    record->metricId = strdup(metricId);
    record->value = strdup(value);
    record->name = strdup(name);
    ok = record->metricId != NULL && record->value != NULL && record->name != NULL;
  }
  /* The texts found above live in root, so it may go only after they have been copied. */
  json_object_put(root);
  if (!ok) {
    QXCMI_DestroyMetricMetadata(record);
    return NULL;
  }
  return record;
}
