/* The cloud's answers as the library's records. Each parser returns NULL for
 * a payload it refuses, with the reason in *why. */
#ifndef QXCMI_ANSWERS_H
#define QXCMI_ANSWERS_H

#include "qxcmi.h"

#include <json-c/json.h>

/* Why an answer was refused, for its log line; sized for an id of the
 * longest accepted length and some words around it. */
typedef struct Reason {
  char text[256];
} Reason;

/* An error answer's "errorcode" as the cloud's code; 0 for a payload that
 * is none. Keeps its "errorMessage" for QXCMI_AnswerErrorMessage until
 * ForgetAnswerMessage. */
int ParseApiError(QXCMI_ClientTag* client, const char* payload, QXCMI_ApiErrorTag* code);
void ForgetAnswerMessage(void);

/* A member read as text: strings as they are, other values as their JSON
 * text; NULL for a missing or null member, or an answer that is no object. */
const char* AnswerText(struct json_object* object, const char* key);

QXCMI_SensorsInfoTag* ParseSensorsInfo(const char* payload, Reason* why);
/* The parsed answer, which holds *name and *sensorId until it is put. */
struct json_object* ParseCreatedSensor(const char* payload, const char** name, const char** sensorId, Reason* why);
QXCMI_CreatedMetricsTag* ParseCreatedMetrics(const char* payload, const char* sensorId, Reason* why);
QXCMI_MetricMetadataTag* ParseMetricMetadata(const char* payload, Reason* why);

#endif
