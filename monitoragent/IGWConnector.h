#pragma once

#include "monitoragent/IAgentConfig.h"
#include "monitoragent/ILogger.h"
#include "monitoragent/IQxcmiClient.h"
#include "monitoragent/ISensorManager.h"

#include <memory>

// The agent's cloud side: receives the CMI client's answers and runs the
// start-up from provisioning to monitoring on the main thread.
class IGWConnector : public IQxcmiClientCallbacks
{
public:
    // Returns when monitoring runs (true), when a step failed or when Exit
    // ended one of its waits (false). With resetProvision it deprovisions.
    virtual bool Init(const std::shared_ptr<ILogger>& logger, const std::shared_ptr<IQxcmiClient>& client,
                      const std::shared_ptr<IAgentConfig>& config, const std::shared_ptr<ISensorManager>& manager,
                      bool resetProvision) = 0;
    // Ends every wait of Init; called from the stop path.
    virtual void Exit() = 0;
};
