/* Entry points not finished yet: they refuse every call. */
#include "qxcmi.h"

/* Touches no state, so repeated calls, or calls in another order with QXCMI_LibCleanup, make no
   difference to the result. */
QXCMI_ErrorTag QXCMI_LibInit(void)
{
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_LibCleanup(void)
{
  return QXCMI_ERR_INVAL;
}

/* Builds no client: the connector file is not opened and userData is not kept. The caller learns
   of the failure from the null return and, if it passed outCode, from the code stored there. */
QXCMI_ClientTag* QXCMI_NewClient(const char* connectorFilePath, void* userData, QXCMI_ErrorTag* outCode)
{
  (void)connectorFilePath;
  (void)userData;
  (void)outCode;
  /* outCode is optional. The test keeps a caller that passes null, because it only looks at the
     returned pointer, from causing a write through null. */
  if (outCode) *outCode = QXCMI_ERR_INVAL;
  return 0;
}

/* Frees nothing, whatever pointer comes in. QXCMI_NewClient above hands out only null, so it
   leaves no object that would need releasing here. */
QXCMI_ErrorTag QXCMI_DeleteClient(QXCMI_ClientTag* client)
{
  (void)client;
  return QXCMI_ERR_INVAL;
}

/* The return type has no room for an error code, so the refusal is a null pointer. A caller has to
   test for it before using the result as a string. */
const char* QXCMI_GetClientId(QXCMI_ClientTag* client)
{
  (void)client;
  return 0;
}

/* Starts no connection, so the returned code is the whole outcome and no later report follows from
   this call. */
QXCMI_ErrorTag QXCMI_Connect(QXCMI_ClientTag* client)
{
  (void)client;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_Disconnect(QXCMI_ClientTag* client)
{
  (void)client;
  return QXCMI_ERR_INVAL;
}

/* The callback pointer is dropped, not stored, so it is never called on account of this function.
   The same holds for the other setters down to QXCMI_CheckConnectionCallbackSet: the refusal tells
   the caller that its handler is not registered. */
QXCMI_ErrorTag QXCMI_LogCallbackSet(QXCMI_ClientTag* client, QXCMI_LogCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_ConnectCallbackSet(QXCMI_ClientTag* client, QXCMI_ConnectCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_DisconnectCallbackSet(QXCMI_ClientTag* client, QXCMI_DisconnectCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_ProvisionClientCallbackSet(QXCMI_ClientTag* client, QXCMI_ProvisionClientCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_CreateSensorCallbackSet(QXCMI_ClientTag* client, QXCMI_CreateSensorCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_UpdateSensorCallbackSet(QXCMI_ClientTag* client, QXCMI_UpdateSensorCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_DeleteSensorCallbackSet(QXCMI_ClientTag* client, QXCMI_DeleteSensorCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_CreateMetricsCallbackSet(QXCMI_ClientTag* client, QXCMI_CreateMetricsCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_PushMetricValuesCallbackSet(QXCMI_ClientTag* client, QXCMI_PushMetricValuesCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_DeleteMetricsCallbackSet(QXCMI_ClientTag* client, QXCMI_DeleteMetricsCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_ListSensorsCallbackSet(QXCMI_ClientTag* client, QXCMI_ListSensorsCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_DescribeMetricCallbackSet(QXCMI_ClientTag* client, QXCMI_DescribeMetricCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_CheckConnectionCallbackSet(QXCMI_ClientTag* client, QXCMI_CheckConnectionCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

/* Provisioning.c defines this external name too, as it does QXCMI_DeprovisionClient, so one binary
   can take only one of the two definitions. */
QXCMI_ErrorTag QXCMI_ProvisionClient(QXCMI_ClientTag* client)
{
  (void)client;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_DeprovisionClient(QXCMI_ClientTag* client)
{
  (void)client;
  return QXCMI_ERR_INVAL;
}

/* Neither keeps nor calls the callback, so the code is the only result. Renewal.c has a definition
   of the same name, and of CheckCAExpirationDate, that stores the callback and reports through it. */
QXCMI_ErrorTag CheckClientCertificateExpirationDate(QXCMI_ClientTag* client, QXCMI_RenewalResultCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag CheckCAExpirationDate(QXCMI_ClientTag* client, QXCMI_RenewalResultCallback callback)
{
  (void)client;
  (void)callback;
  return QXCMI_ERR_INVAL;
}

/* sensorName is not read, so null, empty and duplicate names all get the same answer. */
QXCMI_ErrorTag QXCMI_CreateSensor(QXCMI_ClientTag* client, const char* sensorName)
{
  (void)client;
  (void)sensorName;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_UpdateSensor(QXCMI_ClientTag* client, const char* sensorId, const char* newName)
{
  (void)client;
  (void)sensorId;
  (void)newName;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_DeleteSensor(QXCMI_ClientTag* client, const char* sensorId)
{
  (void)client;
  (void)sensorId;
  return QXCMI_ERR_INVAL;
}

/* The schema container is neither read, kept nor freed, so it stays with the caller. The value
   container of QXCMI_PushMetricValues is treated alike. */
QXCMI_ErrorTag QXCMI_CreateMetrics(QXCMI_ClientTag* client, const char* sensorId, QXCMI_MetricSchemaContainerTag* schemas)
{
  (void)client;
  (void)sensorId;
  (void)schemas;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_PushMetricValues(QXCMI_ClientTag* client, const char* sensorId, QXCMI_MetricValueContainerTag* values)
{
  (void)client;
  (void)sensorId;
  (void)values;
  return QXCMI_ERR_INVAL;
}

/* count is not looked at and metricIds not dereferenced, so a zero or negative count, or a null
   array, changes nothing. */
QXCMI_ErrorTag QXCMI_DeleteMetrics(QXCMI_ClientTag* client, const char* sensorId, const char* const* metricIds, int32_t count)
{
  (void)client;
  (void)sensorId;
  (void)metricIds;
  (void)count;
  return QXCMI_ERR_INVAL;
}

/* The return value says that the report was refused. It is independent of errorCode, which is the
   error the caller wanted to pass on. */
QXCMI_ErrorTag QXCMI_ReportClientError(QXCMI_ClientTag* client, int32_t errorCode, const char* message)
{
  (void)client;
  (void)errorCode;
  (void)message;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_ReportSensorError(QXCMI_ClientTag* client, const char* sensorId, int32_t errorCode, const char* message)
{
  (void)client;
  (void)sensorId;
  (void)errorCode;
  (void)message;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_ReportMetricError(QXCMI_ClientTag* client, const char* sensorId, const char* metricId, int32_t errorCode, const char* message)
{
  (void)client;
  (void)sensorId;
  (void)metricId;
  (void)errorCode;
  (void)message;
  return QXCMI_ERR_INVAL;
}

/* No sensor is delivered, neither by the return value nor through a callback. */
QXCMI_ErrorTag QXCMI_ListSensors(QXCMI_ClientTag* client)
{
  (void)client;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_DescribeMetric(QXCMI_ClientTag* client, const char* sensorId, const char* metricId)
{
  (void)client;
  (void)sensorId;
  (void)metricId;
  return QXCMI_ERR_INVAL;
}

QXCMI_ErrorTag QXCMI_CheckConnection(QXCMI_ClientTag* client)
{
  (void)client;
  return QXCMI_ERR_INVAL;
}
