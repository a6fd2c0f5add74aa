// The agent's threads carry names that tell them apart in top -H and ps -L
// (the CMI library's network and renewal threads: CmiConnection tests).

#include "AgentTestSupport.h"

#include "monitoragent/AgentSignals.h"
#include "monitoragent/LoadAvgMon.h"
#include "monitoragent/Logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace
{
std::multiset<std::string> ThreadNames()
{
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::string name = agenttest::ReadFile(task.path() / "comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        names.insert(name);
    }
    return names;
}
} // namespace

TEST(ThreadNames, LoggerSensorsAndSignalWatcher)
{
    agenttest::TempDir dir;
    Logger logger(dir / "agent.log", ILogger::LevelError, 1 << 20);
    ASSERT_TRUE(AgentSignals::CatchSignals());
    ASSERT_TRUE(AgentSignals::StartWatcher([](int) {}));

    auto client = std::make_shared<agenttest::FakeClient>();
    auto quiet = std::make_shared<agenttest::RecordingLogger>(ILogger::LevelError);
    std::vector<std::unique_ptr<LoadAvgMon>> sensors;
    // Fifteen characters at most, and plain ones: "é" is two bytes.
    for (const char* name : {"load", "\xc3\xa9 load average"})
    {
        auto sensor = std::make_unique<LoadAvgMon>(client, quiet);
        agenttest::JsonValue entry(std::string(R"({"name":")") + name +
                                   R"(","sensorId":"s","frequency":3600,"metrics":[{"key":"load1","name":"l"}]})");
        ASSERT_TRUE(sensor->Init(entry.get()));
        ASSERT_TRUE(sensor->StartMonitoring());
        sensors.push_back(std::move(sensor));
    }
    ASSERT_TRUE(agenttest::WaitFor([&] { return client->Pushes().size() == 2; }));

    // Each thread names itself once it runs, which a busy machine may put
    // off past the pushes: the names are awaited, never taken at one look.
    std::multiset<std::string> names;
    agenttest::WaitFor([&] {
        names = ThreadNames();
        return names.count("logger") == 1 && names.count("signals") == 1 && names.count("sensor:load") == 1 &&
               names.count("sensor:__ load ") == 1;
    });
    EXPECT_EQ(names.count("logger"), 1u);
    EXPECT_EQ(names.count("signals"), 1u);
    EXPECT_EQ(names.count("sensor:load"), 1u);
    EXPECT_EQ(names.count("sensor:__ load "), 1u);
    sensors.clear();
    AgentSignals::StopWatcher();
}
