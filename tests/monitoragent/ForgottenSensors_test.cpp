#include "AgentTestSupport.h"

#include "monitoragent/ForgottenSensors.h"
#include "monitoragent/Sensor.h"

#include <gtest/gtest.h>

#include <memory>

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
