#include "monitoragent/AgentFactory.h"

// Until the gateway connector, the sensors file and the sensor manager join
// the agent, these stand-ins let it start, log the library's lines and wait
// for its stop. Replace the bodies of the three Create functions with the
// real classes.
namespace
{
class IdleGWConnector : public IGWConnector
{
public:
    bool Init(const std::shared_ptr<ILogger>& logger, const std::shared_ptr<IQxcmiClient>& client,
              const std::shared_ptr<IAgentConfig>& config, const std::shared_ptr<ISensorManager>& manager,
              bool resetProvision) override
    {
        if (!logger || !client || !config || !manager)
            return false;
        m_logger = logger;
        if (!client->LogCallbackSet())
            return false;
        if (resetProvision)
        {
            // Reporting success here would claim a deprovisioning that did not happen.
            m_logger->Add2LevelledLog(ILogger::LevelError, "GWConnector: deprovisioning is not available");
            return false;
        }
        m_logger->Add2LevelledLog(ILogger::LevelProgress, "GWConnector: no cloud connection, waiting for the stop");
        return true;
    }
    void Exit() override {}

    void OnConnect(QXCMI_ErrorTag) override {}
    void OnProvisionClient(QXCMI_ErrorTag) override {}
    void OnLog(const char* text) override
    {
        if (m_logger && text != nullptr)
            m_logger->Add2LevelledLog(ILogger::LevelError, "%s", text);
    }
    void OnListSensors(QXCMI_SensorsInfoTag* sensors, QXCMI_ApiErrorTag) override { QXCMI_DestroySensorsInfo(sensors); }
    void OnCheckConnection(QXCMI_ApiErrorTag) override {}
    void OnCreateSensor(const char*, const char*, QXCMI_ApiErrorTag) override {}
    void OnCreateMetrics(QXCMI_CreatedMetricsTag* created, QXCMI_ApiErrorTag) override
    {
        QXCMI_DestroyCreatedMetrics(created);
    }

private:
    std::shared_ptr<ILogger> m_logger;
};

class IdleSensorsConfig : public ISensorsConfig
{
public:
    bool ReadConfig(const std::string&, const std::string&) override { return true; }
    bool SerializeSensors(const std::string&) override { return true; }
    std::vector<std::shared_ptr<Sensor>> GetSensors() override { return {}; }
    bool ResetToDefaultConfig(const std::string&, const std::string&) override { return false; }
};

class IdleSensorManager : public ISensorManager
{
public:
    bool SetupSensors(QXCMI_SensorsInfoTag*) override { return true; }
    bool StartMonitoring() override { return true; }
    bool RegisterSensor(const std::string&, std::string&) override { return false; }
    bool RegisterMetrics(QXCMI_MetricSchemaContainerTag*, const std::string&, const std::string&) override
    {
        return false;
    }
    void ResetRegistrations() override {}
    bool ResetToDefaultSensors() override { return false; }
    void OnCreateMetrics(QXCMI_CreatedMetricsTag* created, QXCMI_ApiErrorTag) override
    {
        QXCMI_DestroyCreatedMetrics(created);
    }
    void OnCreateSensor(const char*, const char*, QXCMI_ApiErrorTag) override {}
    bool RegisterSensors(bool& changed) override
    {
        changed = false;
        return true;
    }
};
} // namespace

std::shared_ptr<IGWConnector> AgentFactory::CreateGWConnector()
{
    return std::make_shared<IdleGWConnector>();
}

std::shared_ptr<ISensorsConfig> AgentFactory::CreateSensorsConfig(const std::shared_ptr<IQxcmiClient>& client,
                                                                  const std::shared_ptr<ILogger>& logger)
{
    if (!client || !logger)
        return nullptr;
    return std::make_shared<IdleSensorsConfig>();
}

std::shared_ptr<ISensorManager> AgentFactory::CreateSensorManager(const std::shared_ptr<IQxcmiClient>& client,
                                                                  const std::shared_ptr<ILogger>& logger,
                                                                  const std::shared_ptr<IAgentConfig>& config,
                                                                  const std::shared_ptr<ISensorsConfig>& sensors)
{
    if (!client || !logger || !config || !sensors)
        return nullptr;
    return std::make_shared<IdleSensorManager>();
}
