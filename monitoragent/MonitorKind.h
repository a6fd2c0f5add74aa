#pragma once

#include "monitoragent/MetricTable.h"

#include <memory>

class ILogger;
class IQxcmiClient;
class Sensor;

// What registers a monitor: the type name the sensors file chooses it by
// (compared without regard to case, written back as it stands here), how one
// is made, and the metrics it measures (none where the entry names them, as
// for plug-ins). Each monitor defines its own beside its table, so that the
// three cannot drift apart; MonitorKinds lists them.
struct MonitorKind
{
    using Factory = std::shared_ptr<Sensor> (*)(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger);

    const char* type;
    Factory make;
    const MetricTable* metrics;

    template <class Monitor>
    static constexpr MonitorKind Of(const char* type, const MetricTable* metrics)
    {
        return {type, &Make<Monitor>, metrics};
    }

private:
    template <class Monitor>
    static std::shared_ptr<Sensor> Make(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger)
    {
        return std::make_shared<Monitor>(std::move(client), std::move(logger));
    }
};
