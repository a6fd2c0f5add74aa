/* Release of the records that answers of the cloud are read into. */
#include "qxcmi.h"

#include <stdlib.h>

/* Frees from the inside out, since each level is reached only through the one that holds it. */
void QXCMI_DestroySensorsInfo(QXCMI_SensorsInfoTag* list)
{
  if (list == NULL)
    return;
  for (int32_t i = 0; i < list->count; ++i) {
    QXCMI_SensorInfoTag* sensor = &list->sensors[i];
    free(sensor->name);
    free(sensor->sensorId);
    for (int32_t m = 0; m < sensor->metricsCount; ++m)
      free(sensor->metrics[m].metricId);
    free(sensor->metrics);
  }
  free(list->sensors);
  free(list);
}

void QXCMI_DestroyCreatedMetrics(QXCMI_CreatedMetricsTag* list)
{
  if (list == NULL)
    return;
  /* Every entry below count must hold heap pointers or NULL, which free ignores; a count of 0
     skips straight to the array. */
  for (int32_t i = 0; i < list->count; ++i) {
    free(list->metrics[i].matchingId);
    free(list->metrics[i].metricId);
  }
  free(list->metrics);
  free(list->sensorId);
  free(list);
}

/* Takes one record, not an array; its members are freed before the struct that points to them. */
void QXCMI_DestroyMetricMetadata(QXCMI_MetricMetadataTag* record)
{
  if (record == NULL)
    return;
  free(record->metricId);
  free(record->valueAnnotation);
  free(record->value);
  free(record->name);
  free(record);
}
