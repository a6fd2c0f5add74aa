/*
 * qxcmi.h - the CMI client library: MQTT connection of the monitoring agent to
 * the cloud (provisioning, connection, sensors, metrics, errors, renewal).
 *
 * A flat C interface: opaque client handles, integer result codes returned at
 * once, answers of the cloud later through one callback per operation. Every
 * callback runs on one of the library's own threads (the network thread of the
 * main or the provisioning connection, or the renewal thread), never on the
 * caller's; it must return quickly and must not call QXCMI_DeleteClient.
 *
 * Ownership: texts given to the library are copied where they are kept. Lists
 * and records handed to a callback belong to the receiver, which releases them
 * with the matching QXCMI_Destroy... function. Texts passed to callbacks
 * (names, ids, log lines) belong to the library and are valid only during the
 * call.
 */
#ifndef QXCMI_H
#define QXCMI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

/* Result codes of the library functions and of the connect, disconnect,
 * provision and renewal callbacks. 0 is success. */
typedef enum QXCMI_ErrorTag {
  QXCMI_ERR_UNKNOWN = -1,            /* libmosquitto result without a code of its own, other broker refusal */
  QXCMI_SUCCESS = 0,
  QXCMI_ERR_NO_CONF_PATH = 2,        /* connector file path missing or empty */
  QXCMI_ERR_CONF_OPEN = 3,           /* connector file cannot be opened */
  QXCMI_ERR_CONF_INCOMPLETE = 4,     /* a required key is missing, or a port is 0 */
  QXCMI_ERR_NOMEM = 5,
  QXCMI_ERR_INVAL = 6,               /* missing client or argument, client id not known, invalid argument */
  QXCMI_ERR_PROTOCOL = 9,            /* MQTT protocol error, or protocol version refused */
  QXCMI_ERR_ID_REJECTED = 10,        /* broker rejected the client identifier */
  QXCMI_ERR_UNAVAILABLE = 11,        /* broker unavailable */
  QXCMI_ERR_CONN_LOST = 12,          /* main connection lost without being asked to disconnect */
  QXCMI_ERR_NO_CONN = 13,            /* not connected */
  QXCMI_ERR_PAYLOAD_SIZE = 14,
  QXCMI_ERR_BAD_REPLY = 15,          /* reply unparsable, unexpected or refused */
  QXCMI_ERR_WRITE_CERT = 17,         /* provisioning: received certificate could not be written */
  QXCMI_ERR_CSR = 18,                /* certificate signing request could not be created */
  QXCMI_ERR_WRITE_KEY = 19,          /* provisioning: private key could not be written */
  QXCMI_ERR_READ_CN = 20,            /* common name of the existing certificate unreadable */
  QXCMI_ERR_TLS_SETUP = 21,          /* CA, certificate or key file unusable */
  QXCMI_ERR_DELETE_CERTS = 26,       /* deprovisioning: certificate files could not be removed */
  QXCMI_ERR_TLS = 27,                /* TLS error while connecting */
  QXCMI_ERR_ERRNO = 28,              /* system error while connecting */
  QXCMI_ERR_JSON = 29,               /* JSON payload could not be built */
  QXCMI_ERR_NOT_SUPPORTED = 30,      /* threads not supported */
  QXCMI_ERR_READ_NEW_CN = 31,        /* provisioning: CN of the received certificate unreadable or unusable */
  QXCMI_ERR_REPLY_TOPIC_NOMEM = 32,  /* provisioning: no memory for the reply topic */
  QXCMI_ERR_CERT_PATH_NOMEM = 33,    /* provisioning: no memory for the certificate path */
  QXCMI_ERR_ALREADY_PROVISIONED = 34,
  QXCMI_ERR_WRITE_FILE = 35,
  QXCMI_ERR_READ_FILE = 36,          /* file unreadable, or certificate files incomplete */
  QXCMI_ERR_RENEWAL_THREAD = 37,     /* renewal thread could not be started */
  QXCMI_ERR_TIMEOUT = 38,            /* the peer did not answer or confirm in time */
  QXCMI_ERR_QUEUE_FULL = 39          /* too much waits to be sent: the link does not keep up */
} QXCMI_ErrorTag;

/* Codes passed to the callbacks that answer requests to the cloud: -1 is
 * success; an error answer's "errorcode" is passed on when it is 1 to 19 and
 * becomes 0 (unknown cloud error) otherwise. Never confuse -1 and 0. */
typedef enum QXCMI_ApiErrorTag {
  QXCMI_API_SUCCESS = -1,
  QXCMI_API_UNKNOWN_ERROR = 0,
  QXCMI_API_LAST_PASSED_CODE = 19
} QXCMI_ApiErrorTag;

typedef enum QXCMI_ValueTypeTag {
  QXCMI_VALUE_TYPE_NON = 0,
  QXCMI_VALUE_TYPE_INTEGER = 1,
  QXCMI_VALUE_TYPE_DOUBLE = 2,
  QXCMI_VALUE_TYPE_BOOL = 3,
  QXCMI_VALUE_TYPE_STRING = 4
} QXCMI_ValueTypeTag;

typedef enum QXCMI_ValueUnitTag {
  QXCMI_UNIT_NO_UNIT = 0,
  QXCMI_UNIT_AMPERE = 1,
  QXCMI_UNIT_BIT = 2,
  QXCMI_UNIT_CANDELA = 3,
  QXCMI_UNIT_CELSIUS = 4,
  QXCMI_UNIT_FARAD = 5,
  QXCMI_UNIT_KILOGRAM = 6,
  QXCMI_UNIT_HERTZ = 7,
  QXCMI_UNIT_JOULE = 8,
  QXCMI_UNIT_METER = 9,
  QXCMI_UNIT_METERS_PER_SECOND = 10,
  QXCMI_UNIT_METERS_PER_SQUARE_SECOND = 11,
  QXCMI_UNIT_MOLE = 12,
  QXCMI_UNIT_NEWTON = 13,
  QXCMI_UNIT_OHM = 14,
  QXCMI_UNIT_PASCAL = 15,
  QXCMI_UNIT_RADIAN = 16,
  QXCMI_UNIT_SECOND = 17,
  QXCMI_UNIT_SQUARE_METRE = 18,
  QXCMI_UNIT_VOLT = 19,
  QXCMI_UNIT_WATT = 20,
  QXCMI_UNIT_DECIBEL = 21,
  QXCMI_UNIT_PERCENT = 22
} QXCMI_ValueUnitTag;

/* One row of the exported name tables; a table ends with a row whose name is
 * NULL. Rows are in number order, so a number is also the row's index. */
typedef struct QXCMI_ValueTableRowTag {
  const char* name;
  int number;
} QXCMI_ValueTableRowTag;

extern const QXCMI_ValueTableRowTag valueTypes[];
extern const QXCMI_ValueTableRowTag valueUnits[];

/* Name of a type or unit number; NULL for a number outside the table. */
const char* GetValueTypeStr(QXCMI_ValueTypeTag type);
const char* GetValueUnitStr(QXCMI_ValueUnitTag unit);
/* Exact, case-sensitive lookup; 0 when the name is unknown or NULL. */
QXCMI_ValueTypeTag GetValueTypeFromStr(const char* name);
QXCMI_ValueUnitTag GetValueUnitFromStr(const char* name);

/* ---- Containers handed to the library ---------------------------------- */

/* Metric descriptions sent with QXCMI_CreateMetrics: a JSON object with one
 * member "metrics" (an array) and a borrowed reference to that array. */
typedef struct QXCMI_MetricSchemaContainerTag {
  struct json_object* object;
  struct json_object* metrics;
} QXCMI_MetricSchemaContainerTag;

typedef struct QXCMI_MetricValueTag {
  char* metricId;
  int32_t valueType; /* 1 integer, 2 double, 3 boolean, 4 text */
  union {
    int64_t intValue;
    double doubleValue;
    int32_t boolValue; /* non-zero is true */
    char* stringValue;
  } value;
} QXCMI_MetricValueTag;

typedef struct QXCMI_MetricValueContainerTag {
  QXCMI_MetricValueTag* items;
  int32_t count;
} QXCMI_MetricValueContainerTag;

QXCMI_MetricSchemaContainerTag* QXCMI_CreateMetricSchemaContainer(void);
QXCMI_ErrorTag QXCMI_DestroyMetricSchemaContainer(QXCMI_MetricSchemaContainerTag* container);
/* A metric with a unit: "valueUnit", "matchingId", "name". unit must not be 0. */
QXCMI_ErrorTag QXCMI_AddStandardMetricSchema(QXCMI_MetricSchemaContainerTag* container,
                                             const char* matchingId, const char* name,
                                             QXCMI_ValueUnitTag unit);
/* A metric without a unit: "valueType", "valueAnnotation", "matchingId", "name".
 * type must not be 0; the annotation must be given (it may be empty). */
QXCMI_ErrorTag QXCMI_AddCustomMetricSchema(QXCMI_MetricSchemaContainerTag* container,
                                           const char* matchingId, const char* name,
                                           QXCMI_ValueTypeTag type, const char* annotation);

QXCMI_MetricValueContainerTag* QXCMI_CreateMetricValueContainer(void);
QXCMI_ErrorTag QXCMI_DestroyMetricValueContainer(QXCMI_MetricValueContainerTag* container);
QXCMI_ErrorTag QXCMI_AddIntegerMetricValue(QXCMI_MetricValueContainerTag* container, int64_t value,
                                           const char* metricId);
QXCMI_ErrorTag QXCMI_AddDoubleMetricValue(QXCMI_MetricValueContainerTag* container, double value,
                                          const char* metricId);
QXCMI_ErrorTag QXCMI_AddBoolMetricValue(QXCMI_MetricValueContainerTag* container, int value,
                                        const char* metricId);
QXCMI_ErrorTag QXCMI_AddStringMetricValue(QXCMI_MetricValueContainerTag* container, const char* value,
                                          const char* metricId);

/* ---- Records handed to the callbacks (the receiver destroys them) ------- */

typedef struct QXCMI_MetricInfoTag {
  char* metricId;
} QXCMI_MetricInfoTag;

typedef struct QXCMI_SensorInfoTag {
  char* name;
  char* sensorId;
  QXCMI_MetricInfoTag* metrics;
  int32_t metricsCount;
} QXCMI_SensorInfoTag;

typedef struct QXCMI_SensorsInfoTag {
  QXCMI_SensorInfoTag* sensors;
  int32_t count;
} QXCMI_SensorsInfoTag;

typedef struct QXCMI_CreatedMetricTag {
  char* matchingId;
  char* metricId;
} QXCMI_CreatedMetricTag;

typedef struct QXCMI_CreatedMetricsTag {
  char* sensorId;
  QXCMI_CreatedMetricTag* metrics;
  int32_t count;
} QXCMI_CreatedMetricsTag;

typedef struct QXCMI_MetricMetadataTag {
  char* metricId;
  QXCMI_ValueUnitTag valueUnit; /* 0 for a metric without unit */
  QXCMI_ValueTypeTag valueType; /* 0 for a metric with a unit */
  char* valueAnnotation;        /* NULL for a metric with a unit */
  int64_t lastUpdated;
  char* value;
  char* name;
} QXCMI_MetricMetadataTag;

void QXCMI_DestroySensorsInfo(QXCMI_SensorsInfoTag* list);
void QXCMI_DestroyCreatedMetrics(QXCMI_CreatedMetricsTag* list);
void QXCMI_DestroyMetricMetadata(QXCMI_MetricMetadataTag* record);

/* ---- Client ------------------------------------------------------------- */

typedef struct QXCMI_ClientTag QXCMI_ClientTag;

typedef void (*QXCMI_LogCallback)(QXCMI_ClientTag* client, const char* message, void* userData);
typedef void (*QXCMI_ConnectCallback)(QXCMI_ClientTag* client, void* userData, QXCMI_ErrorTag code);
typedef void (*QXCMI_DisconnectCallback)(QXCMI_ClientTag* client, void* userData, QXCMI_ErrorTag code);
typedef void (*QXCMI_ProvisionClientCallback)(QXCMI_ClientTag* client, void* userData, QXCMI_ErrorTag code);
typedef void (*QXCMI_RenewalResultCallback)(QXCMI_ClientTag* client, void* userData, QXCMI_ErrorTag code);
typedef void (*QXCMI_CreateSensorCallback)(QXCMI_ClientTag* client, void* userData, const char* sensorName,
                                           const char* sensorId, QXCMI_ApiErrorTag code);
typedef void (*QXCMI_UpdateSensorCallback)(QXCMI_ClientTag* client, void* userData, const char* sensorId,
                                           QXCMI_ApiErrorTag code);
typedef void (*QXCMI_DeleteSensorCallback)(QXCMI_ClientTag* client, void* userData, const char* sensorId,
                                           QXCMI_ApiErrorTag code);
typedef void (*QXCMI_CreateMetricsCallback)(QXCMI_ClientTag* client, void* userData,
                                            QXCMI_CreatedMetricsTag* createdMetrics, QXCMI_ApiErrorTag code);
typedef void (*QXCMI_PushMetricValuesCallback)(QXCMI_ClientTag* client, void* userData, const char* sensorId,
                                               QXCMI_ApiErrorTag code);
typedef void (*QXCMI_DeleteMetricsCallback)(QXCMI_ClientTag* client, void* userData, const char* sensorId,
                                            QXCMI_ApiErrorTag code);
typedef void (*QXCMI_ListSensorsCallback)(QXCMI_ClientTag* client, QXCMI_SensorsInfoTag* sensorsInfo,
                                          void* userData, QXCMI_ApiErrorTag code);
typedef void (*QXCMI_DescribeMetricCallback)(QXCMI_ClientTag* client, const char* sensorId,
                                             QXCMI_MetricMetadataTag* metadata, void* userData,
                                             QXCMI_ApiErrorTag code);
typedef void (*QXCMI_CheckConnectionCallback)(QXCMI_ClientTag* client, void* userData, QXCMI_ApiErrorTag code);

/* Once per process, before the first client; returns 0. */
/* A short English text for a result code, for log lines that give the number;
 * "unknown result code" for a number that is not one. Never NULL; the text is
 * static. */
const char* QXCMI_ErrorText(QXCMI_ErrorTag code);

QXCMI_ErrorTag QXCMI_LibInit(void);
/* Once per process, after the last client has been deleted; returns 0. */
QXCMI_ErrorTag QXCMI_LibCleanup(void);

/* Reads the connector file only, for a message about it: returns what
 * QXCMI_NewClient would find (2, 3, 4 or 0). For 4 it writes the names of the
 * keys that are missing into out, separated by ", " (a port that is no TCP
 * port from 1 to 65535 counts as missing and is named with its value); for 3
 * the system's reason why the file cannot be read. */
QXCMI_ErrorTag QXCMI_ConnectorFileMissingKeys(const char* path, char* out, size_t size);
/* Reads the connector file only and writes one line (lines separated by
 * "\n") for every key that it gives more than once with different values,
 * naming the line that counts: the last line of a key wins, so a line added
 * at the end takes effect and one added above an existing line does not.
 * Returns what QXCMI_NewClient would find; out stays empty without repeats. */
QXCMI_ErrorTag QXCMI_ConnectorFileRepeats(const char* path, char* out, size_t size);

/* Reads the connector file and starts the renewal thread. *outCode (required)
 * receives 0 or the error; NULL is returned on any error. */
QXCMI_ClientTag* QXCMI_NewClient(const char* connectorFilePath, void* userData, QXCMI_ErrorTag* outCode);
/* Stops the renewal thread, ends both connections and frees the client. */
QXCMI_ErrorTag QXCMI_DeleteClient(QXCMI_ClientTag* client);
/* The client id (common name of the client certificate), NULL while unknown.
 * The text stays valid until QXCMI_DeleteClient, also when provisioning or
 * renewal reads a new id later. */
const char* QXCMI_GetClientId(QXCMI_ClientTag* client);

/* Names of the client's key and certificate in the certificate folder. */
#define QXCMI_KEY_FILE "priv_key.key"
#define QXCMI_CERT_FILE "cert.crt"
/* The CA file and the certificate folder as the connector file names them:
 * where the library reads the certificates it trusts and its own key and
 * certificate. Owned by the client, unchanged for its life; NULL without a
 * client. */
const char* QXCMI_GetCaFile(QXCMI_ClientTag* client);
const char* QXCMI_GetCertFolder(QXCMI_ClientTag* client);

/* Starts the main connection; the connect callback reports 0 once the broker
 * has acknowledged the subscription of the client's topic tree. */
QXCMI_ErrorTag QXCMI_Connect(QXCMI_ClientTag* client);
/* Ends the main connection; 0 also when it was not connected. Publishes the
 * broker has not confirmed yet get up to 2 s to finish first, while the
 * connection stands. */
QXCMI_ErrorTag QXCMI_Disconnect(QXCMI_ClientTag* client);

/* Callback setters: 0, or 6 without a client; NULL clears the callback. */
QXCMI_ErrorTag QXCMI_LogCallbackSet(QXCMI_ClientTag* client, QXCMI_LogCallback callback);
/* The packet trace: every packet libmosquitto sends and receives, every
 * payload published and every answer received. It goes to a callback of its
 * own, only while one is set (none at creation): a trace of each value is for
 * finding faults, not for the log lines that tell of them, and the receiver
 * keeps the two apart (the trace carries payloads, certificates among them).
 * NULL ends the trace. 0, or 6 without a client. */
QXCMI_ErrorTag QXCMI_TraceCallbackSet(QXCMI_ClientTag* client, QXCMI_LogCallback callback);
QXCMI_ErrorTag QXCMI_ConnectCallbackSet(QXCMI_ClientTag* client, QXCMI_ConnectCallback callback);
QXCMI_ErrorTag QXCMI_DisconnectCallbackSet(QXCMI_ClientTag* client, QXCMI_DisconnectCallback callback);
QXCMI_ErrorTag QXCMI_ProvisionClientCallbackSet(QXCMI_ClientTag* client, QXCMI_ProvisionClientCallback callback);
QXCMI_ErrorTag QXCMI_CreateSensorCallbackSet(QXCMI_ClientTag* client, QXCMI_CreateSensorCallback callback);
QXCMI_ErrorTag QXCMI_UpdateSensorCallbackSet(QXCMI_ClientTag* client, QXCMI_UpdateSensorCallback callback);
QXCMI_ErrorTag QXCMI_DeleteSensorCallbackSet(QXCMI_ClientTag* client, QXCMI_DeleteSensorCallback callback);
QXCMI_ErrorTag QXCMI_CreateMetricsCallbackSet(QXCMI_ClientTag* client, QXCMI_CreateMetricsCallback callback);
QXCMI_ErrorTag QXCMI_PushMetricValuesCallbackSet(QXCMI_ClientTag* client,
                                                 QXCMI_PushMetricValuesCallback callback);
QXCMI_ErrorTag QXCMI_DeleteMetricsCallbackSet(QXCMI_ClientTag* client, QXCMI_DeleteMetricsCallback callback);
QXCMI_ErrorTag QXCMI_ListSensorsCallbackSet(QXCMI_ClientTag* client, QXCMI_ListSensorsCallback callback);
QXCMI_ErrorTag QXCMI_DescribeMetricCallbackSet(QXCMI_ClientTag* client, QXCMI_DescribeMetricCallback callback);
QXCMI_ErrorTag QXCMI_CheckConnectionCallbackSet(QXCMI_ClientTag* client,
                                                QXCMI_CheckConnectionCallback callback);

/* The "errorMessage" of the cloud's error answer whose callback runs now, on
 * the thread that runs it (a member of another type as its JSON text): the
 * callbacks carry the code only. NULL outside such a callback, for another
 * client, and for an answer without one. The text is the library's and valid
 * until the callback returns; it comes from the cloud as it was sent. */
const char* QXCMI_AnswerErrorMessage(QXCMI_ClientTag* client);

/* ---- Provisioning, deprovisioning, renewal ------------------------------ */

/* 0: provisioning started, the outcome comes through the provision callback
 * (also 38 when no certificate arrives in time); 34: already provisioned (the
 * provision callback has been called with 34 before this returns). */
QXCMI_ErrorTag QXCMI_ProvisionClient(QXCMI_ClientTag* client);
/* 1 when the certificate folder holds the client's key and certificate (a
 * replacement that was stopped between its files is completed first, as
 * QXCMI_ProvisionClient does), 0 otherwise. Nothing is provisioned and
 * nothing is sent. */
int QXCMI_IsProvisioned(QXCMI_ClientTag* client);
/* Tells the cloud (waits until the broker has taken the message), stops the
 * renewal thread and deletes the key and certificate files. */
QXCMI_ErrorTag QXCMI_DeprovisionClient(QXCMI_ClientTag* client);
/* The expiry checks that the renewal thread runs once a day. The result
 * callback (may be NULL) receives the outcome of the check, and of the renewal
 * it leads to; it replaces any earlier one. */
QXCMI_ErrorTag CheckClientCertificateExpirationDate(QXCMI_ClientTag* client, QXCMI_RenewalResultCallback callback);
QXCMI_ErrorTag CheckCAExpirationDate(QXCMI_ClientTag* client, QXCMI_RenewalResultCallback callback);

/* ---- Requests to the cloud (answers through the callbacks above) -------- */

QXCMI_ErrorTag QXCMI_CreateSensor(QXCMI_ClientTag* client, const char* sensorName);
QXCMI_ErrorTag QXCMI_UpdateSensor(QXCMI_ClientTag* client, const char* sensorId, const char* newName);
QXCMI_ErrorTag QXCMI_DeleteSensor(QXCMI_ClientTag* client, const char* sensorId);
QXCMI_ErrorTag QXCMI_CreateMetrics(QXCMI_ClientTag* client, const char* sensorId,
                                   QXCMI_MetricSchemaContainerTag* schemas);
QXCMI_ErrorTag QXCMI_PushMetricValues(QXCMI_ClientTag* client, const char* sensorId,
                                      QXCMI_MetricValueContainerTag* values);
QXCMI_ErrorTag QXCMI_DeleteMetrics(QXCMI_ClientTag* client, const char* sensorId, const char* const* metricIds,
                                   int32_t count);
QXCMI_ErrorTag QXCMI_ReportClientError(QXCMI_ClientTag* client, int32_t errorCode, const char* message);
QXCMI_ErrorTag QXCMI_ReportSensorError(QXCMI_ClientTag* client, const char* sensorId, int32_t errorCode,
                                       const char* message);
QXCMI_ErrorTag QXCMI_ReportMetricError(QXCMI_ClientTag* client, const char* sensorId, const char* metricId,
                                       int32_t errorCode, const char* message);
QXCMI_ErrorTag QXCMI_ListSensors(QXCMI_ClientTag* client);
QXCMI_ErrorTag QXCMI_DescribeMetric(QXCMI_ClientTag* client, const char* sensorId, const char* metricId);
QXCMI_ErrorTag QXCMI_CheckConnection(QXCMI_ClientTag* client);

#ifdef __cplusplus
}
#endif

#endif /* QXCMI_H */
