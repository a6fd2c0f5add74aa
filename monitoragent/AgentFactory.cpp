/*
 * Hides the concrete classes behind shared interface pointers and turns a failed allocation into
 * an empty pointer for the caller to test; the sensor configuration is made before the manager,
 * which takes it as an argument.
 */
#include "monitoragent/AgentFactory.h"

#include "monitoragent/GWConnector.h"
#include "monitoragent/SensorManager.h"
#include "monitoragent/SensorsConfig.h"

#include <new>
#include <stdexcept>

std::shared_ptr<IGWConnector> AgentFactory::CreateGWConnector()
{
    try
    {
        return std::make_shared<GWConnector>();
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

std::shared_ptr<ISensorsConfig> AgentFactory::CreateSensorsConfig(const std::shared_ptr<IQxcmiClient>& client,
                                                                  const std::shared_ptr<ILogger>& logger)
{
    // Tested before construction, so a missing client or logger gives the same empty result as a
    // constructor that throws.
    if (!client || !logger)
        return nullptr;
    try
    {
        return std::make_shared<SensorsConfig>(client, logger);
    }
    catch (const std::exception&)
    {
        // Wider than the std::bad_alloc caught by the other two methods: an error the constructor
        // reports by a standard exception ends here as well.
        return nullptr;
    }
}

std::shared_ptr<ISensorManager> AgentFactory::CreateSensorManager(const std::shared_ptr<IQxcmiClient>& client,
                                                                  const std::shared_ptr<ILogger>& logger,
                                                                  const std::shared_ptr<IAgentConfig>& config,
                                                                  const std::shared_ptr<ISensorsConfig>& sensors)
{
    try
    {
        // An empty result from this call passes through unchanged, so the caller cannot tell it
        // from a failed allocation.
        return SensorManager::CreateSensorManager(client, logger, config, sensors);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
