#pragma once

// What the tests of the system monitors share: a registered sensor entry,
// a monitor made from it, and the values of its last push.

#include "AgentTestSupport.h"

#include "monitoragent/CpuMon.h"
#include "monitoragent/DiskMon.h"
#include "monitoragent/LoadAvgMon.h"
#include "monitoragent/MemoryMon.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace monitortest
{

using agenttest::FakeClient;
using agenttest::JsonValue;
using agenttest::RecordingLogger;

// An entry of a registered sensor whose metrics have the ids "m-<key>".
inline std::string Entry(const std::vector<std::string>& keys, const std::string& extra = "")
{
    std::string metrics;
    for (const auto& key : keys)
        metrics += std::string(metrics.empty() ? "" : ",") + R"({"key":")" + key + R"(","name":")" + key +
                   R"(","id":"m-)" + key + R"("})";
    return R"({"name":"sensor","sensorId":"s-1","frequency":60,)" + extra + R"("metrics":[)" + metrics + "]}";
}

inline std::string Fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

struct Fixture
{
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();

    template <typename Monitor>
    std::unique_ptr<Monitor> Make(const std::string& entry)
    {
        auto monitor = std::make_unique<Monitor>(client, logger);
        JsonValue json(entry);
        if (!monitor->Init(json.get()))
            return nullptr;
        return monitor;
    }

    // The values of the only push since the last call, by metric key.
    std::map<std::string, double> TakePush()
    {
        std::map<std::string, double> values;
        const auto pushes = client->Pushes();
        client->Clear();
        if (pushes.size() != 1)
            return values;
        for (const auto& value : pushes[0].values)
            values[value.metricId.substr(2)] = value.type == 1 ? static_cast<double>(value.intValue) : value.doubleValue;
        return values;
    }
};

// Every key of a monitor's table.
inline std::vector<std::string> KeysOf(const MetricTable& table)
{
    std::vector<std::string> keys;
    for (const auto& row : table)
        keys.emplace_back(row.key);
    return keys;
}

inline const std::vector<std::string> kCpuKeys = KeysOf(*CpuMon::Kind.metrics);
inline const std::vector<std::string> kMemoryKeys = KeysOf(*MemoryMon::Kind.metrics);

} // namespace monitortest
