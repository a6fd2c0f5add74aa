#include "AgentTestSupport.h"

#include "monitoragent/ForgottenSensors.h"
#include "monitoragent/Sensor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using agenttest::FakeClient;
using agenttest::RecordingLogger;
using agenttest::WaitFor;

namespace
{
class IdleSensor : public Sensor
{
public:
    using Sensor::Sensor;
    void MakeCheck() override {}
};

// The agent's manager owns the registrations of forgotten sensors, and its
// try holds the manager: the last reference may go on the registration
// thread, which then ends the registrations from inside its own try.
struct RegistrationOwner
{
    std::unique_ptr<ForgottenSensors> forgotten;
};
} // namespace

TEST(ForgottenSensors, ATryThatEndsItsOwnerLeavesNothingOfItTouched)
{
    auto logger = std::make_shared<RecordingLogger>();
    std::weak_ptr<Sensor> watched;
    {
        auto sensor = std::make_shared<IdleSensor>(std::make_shared<FakeClient>(), logger);
        watched = sensor;
        auto owner = std::make_shared<RegistrationOwner>();
        auto held = std::make_shared<std::shared_ptr<RegistrationOwner>>(owner);
        owner->forgotten = std::make_unique<ForgottenSensors>(
            [held](const std::shared_ptr<Sensor>&)
            {
                // The owner's last reference, dropped inside the try.
                std::shared_ptr<RegistrationOwner> last = std::move(*held);
                last.reset();
                return ForgottenSensors::Outcome::Registered;
            },
            logger);
        owner->forgotten->Add(sensor, "s-1");
        owner.reset();
    }
    // The try's own copy of the sensor is the last: it goes when the thread
    // leaves the try. A thread that went on into the ended registrations
    // would touch freed memory first (AddressSanitizer stops the program).
    EXPECT_TRUE(WaitFor([&] { return watched.expired(); }));
}

// A cloud that forgets the sensor again soon after each registration is
// asked a step later each time: the wait grows from one return to the next
// instead of starting over at the first step.
TEST(ForgottenSensors, ASensorForgottenAgainSoonWaitsLongerEachTime)
{
    using Clock = ForgottenSensors::Clock;
    using std::chrono::milliseconds;
    auto logger = std::make_shared<RecordingLogger>();
    auto sensor = std::make_shared<IdleSensor>(std::make_shared<FakeClient>(), logger);
    std::mutex mutex;
    std::vector<Clock::time_point> tries;
    ForgottenSensors forgotten(
        [&](const std::shared_ptr<Sensor>&)
        {
            std::lock_guard<std::mutex> lock(mutex);
            tries.push_back(Clock::now());
            return ForgottenSensors::Outcome::Registered;
        },
        logger);
    forgotten.SetBackoff(milliseconds(50), milliseconds(10000));
    const auto triedSoFar = [&]
    {
        std::lock_guard<std::mutex> lock(mutex);
        return tries.size();
    };
    // The first time at once; then 50, 100, 200 and 400 ms (a back-off that
    // started over would wait 50 each time).
    const milliseconds least[] = {milliseconds(0), milliseconds(50), milliseconds(100), milliseconds(200),
                                  milliseconds(400)};
    std::vector<Clock::time_point> forgottenAt;
    for (size_t i = 0; i < sizeof least / sizeof least[0]; ++i)
    {
        forgottenAt.push_back(Clock::now());
        forgotten.Add(sensor, "s-" + std::to_string(i + 1));
        ASSERT_TRUE(WaitFor([&] { return triedSoFar() == i + 1; })) << i;
    }
    forgotten.Stop();
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < tries.size(); ++i)
        EXPECT_GE(tries[i] - forgottenAt[i], least[i]) << i;
}
