/* Metric schema and value containers that the caller fills and the library
 * turns into request payloads. */
#include "qxcmi.h"

#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>

/* Builds two kinds of container that a caller fills step by step: a JSON object whose "metrics"
   array collects schemas, and a growing array of typed metric values. The schema adders check
   their arguments, build one schema object and hand it to AppendSchema, which either moves it into
   the array or drops it. The value adders go through AppendItem, which copies the id and any text,
   so the caller keeps ownership of its own strings. Each container belongs to the caller until the
   matching destroy call. Nothing here locks, so threads that share a container must take turns
   themselves. */
QXCMI_MetricSchemaContainerTag* QXCMI_CreateMetricSchemaContainer(void)
{
  QXCMI_MetricSchemaContainerTag* container = calloc(1, sizeof *container);
  if (container == NULL)
    return NULL;
  container->object = json_object_new_object();
  container->metrics = json_object_new_array();
  /* json_object_put accepts NULL, so this one cleanup serves whether one allocation failed or
     both. */
  if (container->object == NULL || container->metrics == NULL) {
    json_object_put(container->object);
    json_object_put(container->metrics);
    free(container);
    return NULL;
  }
  /* The object owns the array from here on; metrics stays a borrowed reference. */
  if (json_object_object_add(container->object, "metrics", container->metrics) != 0) {
    /* The failed add did not take the array, so it needs its own release here. After a successful
       add, releasing the object alone is enough. */
    json_object_put(container->object);
    json_object_put(container->metrics);
    free(container);
    return NULL;
  }
  return container;
}

QXCMI_ErrorTag QXCMI_DestroyMetricSchemaContainer(QXCMI_MetricSchemaContainerTag* container)
{
  if (container == NULL)
    return QXCMI_ERR_INVAL;
  /* Releasing the object also releases the array and the schemas in it. A separate put on metrics
     would drop a reference that the object owns. */
  json_object_put(container->object);
  free(container);
  return QXCMI_SUCCESS;
}

/* Adds one text member; the schema object takes the new string. */
static int AddText(struct json_object* schema, const char* key, const char* text)
{
  struct json_object* value = json_object_new_string(text);
  if (value == NULL)
    return QXCMI_ERR_NOMEM;
  if (json_object_object_add(schema, key, value) != 0) {
    /* A failed add leaves the reference with this function, so the string would leak without this
       put. */
    json_object_put(value);
    return QXCMI_ERR_JSON;
  }
  return QXCMI_SUCCESS;
}

/* Appends a finished schema; on failure the schema is discarded so that the
 * container stays as it was. */
static QXCMI_ErrorTag AppendSchema(QXCMI_MetricSchemaContainerTag* container, struct json_object* schema, int rc)
{
  /* rc brings in the result of building the schema, and the add is tried only when every member
     went in. If AddText ran out of memory, for example, the add is skipped, the half-filled schema
     is released below and QXCMI_ERR_NOMEM is returned unchanged. */
  if (rc == QXCMI_SUCCESS && json_object_array_add(container->metrics, schema) != 0)
    rc = QXCMI_ERR_JSON;
  if (rc != QXCMI_SUCCESS)
    json_object_put(schema);
  return (QXCMI_ErrorTag)rc;
}

QXCMI_ErrorTag QXCMI_AddStandardMetricSchema(QXCMI_MetricSchemaContainerTag* container, const char* matchingId,
                                             const char* name, QXCMI_ValueUnitTag unit)
{
  /* All arguments are checked before anything is allocated, so a refusal has nothing to undo. A
     unit without a text is refused here, which is why the result of GetValueUnitStr can go
     straight into AddText below. */
  if (container == NULL || container->object == NULL || container->metrics == NULL || matchingId == NULL ||
      name == NULL || unit == QXCMI_UNIT_NO_UNIT || GetValueUnitStr(unit) == NULL)
    return QXCMI_ERR_INVAL;
  struct json_object* schema = json_object_new_object();
  if (schema == NULL)
    return QXCMI_ERR_NOMEM;
  /* Each further member is added only while rc is still success, so the first failure is the one
     the caller sees. */
  int rc = AddText(schema, "valueUnit", GetValueUnitStr(unit));
  if (rc == QXCMI_SUCCESS)
    rc = AddText(schema, "matchingId", matchingId);
  if (rc == QXCMI_SUCCESS)
    rc = AddText(schema, "name", name);
  return AppendSchema(container, schema, rc);
}

/* Differs from a standard schema in carrying a value type and an annotation in place of the unit.
   Existing entries are not searched, so adding the same matchingId twice gives two entries. */
QXCMI_ErrorTag QXCMI_AddCustomMetricSchema(QXCMI_MetricSchemaContainerTag* container, const char* matchingId,
                                           const char* name, QXCMI_ValueTypeTag type, const char* annotation)
{
  /* An empty annotation is accepted: system monitors describe some of their
   * metrics with "" and must still be able to register them. */
  if (container == NULL || container->object == NULL || container->metrics == NULL || matchingId == NULL ||
      name == NULL || annotation == NULL || type == QXCMI_VALUE_TYPE_NON || GetValueTypeStr(type) == NULL)
    return QXCMI_ERR_INVAL;
  struct json_object* schema = json_object_new_object();
  if (schema == NULL)
    return QXCMI_ERR_NOMEM;
  int rc = AddText(schema, "valueType", GetValueTypeStr(type));
  if (rc == QXCMI_SUCCESS)
    rc = AddText(schema, "valueAnnotation", annotation);
  if (rc == QXCMI_SUCCESS)
    rc = AddText(schema, "matchingId", matchingId);
  if (rc == QXCMI_SUCCESS)
    rc = AddText(schema, "name", name);
  return AppendSchema(container, schema, rc);
}

QXCMI_MetricValueContainerTag* QXCMI_CreateMetricValueContainer(void)
{
  /* Zeroed memory is already a valid empty container: with items NULL and count 0, the first
     realloc in AppendItem acts as a plain allocation. */
  return calloc(1, sizeof(QXCMI_MetricValueContainerTag));
}

QXCMI_ErrorTag QXCMI_DestroyMetricValueContainer(QXCMI_MetricValueContainerTag* container)
{
  if (container == NULL)
    return QXCMI_ERR_INVAL;
  for (int32_t i = 0; i < container->count; ++i) {
    free(container->items[i].metricId);
    /* AppendItem stores a heap copy in stringValue only for this type, so the type decides whether
       there is text to free. */
    if (container->items[i].valueType == QXCMI_VALUE_TYPE_STRING)
      free(container->items[i].value.stringValue);
  }
  free(container->items);
  free(container);
  return QXCMI_SUCCESS;
}

/* Grows the item array by one and fills the new item's id and type. On any
 * failure the earlier items are left exactly as they were. */
static QXCMI_MetricValueTag* AppendItem(QXCMI_MetricValueContainerTag* container, const char* metricId,
                                        int32_t type, const char* text, QXCMI_ErrorTag* rc)
{
  *rc = QXCMI_ERR_INVAL;
  if (container == NULL || metricId == NULL || (type == QXCMI_VALUE_TYPE_STRING && text == NULL))
    return NULL;
  *rc = QXCMI_ERR_NOMEM;
  /* count is also the index of the next item, so it must not be negative, and the increment below
     must not overflow. A full container is reported as out of memory. */
  if (container->count < 0 || container->count == INT32_MAX)
    return NULL;
  char* id = strdup(metricId);
  char* copy = type == QXCMI_VALUE_TYPE_STRING ? strdup(text) : NULL;
  QXCMI_MetricValueTag* items = NULL;
  if (id != NULL && (type != QXCMI_VALUE_TYPE_STRING || copy != NULL))
    items = realloc(container->items, ((size_t)container->count + 1) * sizeof *items);
  /* Reached with NULL when a copy failed, in which case realloc was never called, or when realloc
     itself failed. Either way the old array is still valid and still held by the container, so
     only the new copies are freed. */
  if (items == NULL) {
    free(id);
    free(copy);
    return NULL;
  }
  /* realloc may have moved the array, so the old pointer must be replaced at once. For the same
     reason an item pointer returned earlier is not to be used after another append. */
  container->items = items;
  QXCMI_MetricValueTag* item = &items[container->count];
  /* realloc leaves the added slot uninitialised. With count 2, the new item is items[2] in an
     array that now holds three. */
  memset(item, 0, sizeof *item);
  item->metricId = id;
  item->valueType = type;
  if (copy != NULL)
    item->value.stringValue = copy;
  ++container->count;
  *rc = QXCMI_SUCCESS;
  return item;
}

QXCMI_ErrorTag QXCMI_AddIntegerMetricValue(QXCMI_MetricValueContainerTag* container, int64_t value,
                                           const char* metricId)
{
  QXCMI_ErrorTag rc;
  QXCMI_MetricValueTag* item = AppendItem(container, metricId, QXCMI_VALUE_TYPE_INTEGER, NULL, &rc);
  /* On failure there is no item to fill and AppendItem has already set rc, so the setter only has
     to return it. */
  if (item != NULL)
    item->value.intValue = value;
  return rc;
}

QXCMI_ErrorTag QXCMI_AddDoubleMetricValue(QXCMI_MetricValueContainerTag* container, double value,
                                          const char* metricId)
{
  QXCMI_ErrorTag rc;
  QXCMI_MetricValueTag* item = AppendItem(container, metricId, QXCMI_VALUE_TYPE_DOUBLE, NULL, &rc);
  if (item != NULL)
    item->value.doubleValue = value;
  return rc;
}

QXCMI_ErrorTag QXCMI_AddBoolMetricValue(QXCMI_MetricValueContainerTag* container, int value, const char* metricId)
{
  QXCMI_ErrorTag rc;
  QXCMI_MetricValueTag* item = AppendItem(container, metricId, QXCMI_VALUE_TYPE_BOOL, NULL, &rc);
  /* Stores 0 or 1 whatever the caller passes: 5 and -1 both become 1. */
  if (item != NULL)
    item->value.boolValue = value != 0;
  return rc;
}

QXCMI_ErrorTag QXCMI_AddStringMetricValue(QXCMI_MetricValueContainerTag* container, const char* value,
                                          const char* metricId)
{
  QXCMI_ErrorTag rc;
  /* The returned item is not needed, because AppendItem has already stored the copied text. A NULL
     value is refused there with QXCMI_ERR_INVAL. */
  AppendItem(container, metricId, QXCMI_VALUE_TYPE_STRING, value, &rc);
  return rc;
}
