/* The payload text of a push, from a tree the pushing thread keeps.
 *
 * A sensor's thread pushes the same metrics, in the same order and of the
 * same types, at every check; only the values change. Building json-c's tree
 * anew each time costs some thirty allocations and as many frees per push (an
 * object and a hash table per entry, each value, the text's buffer grown four
 * times), all on memory that is cold again after the thread's sleep. So each
 * thread that pushes keeps the tree of its last push and, when the next one
 * has the same shape, writes the new values into it: json-c then serialises
 * it into the buffer it kept. Any other shape gets a tree of its own, which
 * then replaces the kept one. The text is json-c's serialisation of the tree
 * either way, so a kept tree gives the bytes a new one would. */
#include "ClientPrivate.h"

#include <json-c/json.h>
#include <pthread.h>
#include <string.h>

static pthread_key_t keptTree;
static pthread_once_t keptTreeOnce = PTHREAD_ONCE_INIT;
static int keptTreeReady;

static void ReleaseTree(void* tree) { json_object_put(tree); }

static void CreateKey(void) { keptTreeReady = pthread_key_create(&keptTree, ReleaseTree) == 0; }

static enum json_type TypeOf(int32_t valueType)
{
  switch (valueType) {
  case QXCMI_VALUE_TYPE_INTEGER:
    return json_type_int;
  case QXCMI_VALUE_TYPE_DOUBLE:
    return json_type_double;
  case QXCMI_VALUE_TYPE_BOOL:
    return json_type_boolean;
  default:
    return json_type_string;
  }
}

static struct json_object* Member(struct json_object* object, const char* key)
{
  struct json_object* member = NULL;
  return json_object_object_get_ex(object, key, &member) ? member : NULL;
}

/* Whether the tree holds the same metric ids with the same value types, in
 * the same order. */
static int SameShape(struct json_object* tree, const QXCMI_MetricValueContainerTag* values)
{
  struct json_object* metrics = Member(tree, "metrics");
  if (metrics == NULL || json_object_array_length(metrics) != (size_t)values->count)
    return 0;
  for (int32_t i = 0; i < values->count; ++i) {
    struct json_object* entry = json_object_array_get_idx(metrics, (size_t)i);
    struct json_object* id = Member(entry, "metricId");
    struct json_object* value = Member(entry, "value");
    if (id == NULL || value == NULL || strcmp(json_object_get_string(id), values->items[i].metricId) != 0 ||
        !json_object_is_type(value, TypeOf(values->items[i].valueType)))
      return 0;
  }
  return 1;
}

/* Writes the values into a tree of the same shape; 0 when a text could not
 * be stored (out of memory), which leaves the tree unfit to keep. */
static int SetValues(struct json_object* tree, const QXCMI_MetricValueContainerTag* values)
{
  struct json_object* metrics = Member(tree, "metrics");
  for (int32_t i = 0; i < values->count; ++i) {
    const QXCMI_MetricValueTag* item = &values->items[i];
    struct json_object* entry = json_object_array_get_idx(metrics, (size_t)i);
    struct json_object* value = Member(entry, "value");
    struct json_object* text = NULL;
    int done;
    switch (item->valueType) {
    case QXCMI_VALUE_TYPE_INTEGER:
      done = json_object_set_int64(value, item->value.intValue);
      break;
    case QXCMI_VALUE_TYPE_DOUBLE:
      done = json_object_set_double(value, item->value.doubleValue);
      break;
    case QXCMI_VALUE_TYPE_BOOL:
      done = json_object_set_boolean(value, item->value.boolValue != 0);
      break;
    default:
      /* Not json_object_set_string: this json-c loses the buffer of a long
       * text when it is set to an empty one. A new value object replaces
       * (and releases) the old one. */
      text = json_object_new_string(item->value.stringValue);
      done = text != NULL && json_object_object_add_ex(entry, "value", text, JSON_C_OBJECT_ADD_CONSTANT_KEY) == 0;
      if (!done)
        json_object_put(text);
      break;
    }
    if (!done)
      return 0;
  }
  return 1;
}

struct json_object* CmiMetricValuesTree(const QXCMI_MetricValueContainerTag* values, QXCMI_ErrorTag* rc, int* kept)
{
  *kept = 0;
  *rc = QXCMI_ERR_INVAL;
  if (!CmiMetricValuesSendable(values))
    return NULL;
  pthread_once(&keptTreeOnce, CreateKey);
  struct json_object* tree = keptTreeReady ? pthread_getspecific(keptTree) : NULL;
  if (tree != NULL && SameShape(tree, values) && SetValues(tree, values)) {
    *rc = QXCMI_SUCCESS;
    *kept = 1;
    return tree;
  }
  struct json_object* fresh = CmiMetricValuesJson(values, rc);
  if (*rc != QXCMI_SUCCESS || !keptTreeReady)
    return fresh;
  /* A tree that a failed write left half-updated may stay: every use of a
   * kept tree writes all of its values first. */
  if (pthread_setspecific(keptTree, fresh) != 0)
    return fresh;
  *kept = 1;
  json_object_put(tree);
  return fresh;
}
