#pragma once

#include "monitoragent/IAgentConfig.h"
#include "monitoragent/IGWConnector.h"
#include "monitoragent/ILogger.h"
#include "monitoragent/IQxcmiClient.h"
#include "monitoragent/ISensorManager.h"
#include "monitoragent/ISensorsConfig.h"

#include <memory>

// Makes the cloud-side objects that the agent's start-up wires together.
// Each gives an empty pointer when it cannot make its object.
class AgentFactory
{
public:
    static std::shared_ptr<IGWConnector> CreateGWConnector();
    static std::shared_ptr<ISensorsConfig> CreateSensorsConfig(const std::shared_ptr<IQxcmiClient>& client,
                                                               const std::shared_ptr<ILogger>& logger);
    static std::shared_ptr<ISensorManager> CreateSensorManager(const std::shared_ptr<IQxcmiClient>& client,
                                                               const std::shared_ptr<ILogger>& logger,
                                                               const std::shared_ptr<IAgentConfig>& config,
                                                               const std::shared_ptr<ISensorsConfig>& sensors);
};
