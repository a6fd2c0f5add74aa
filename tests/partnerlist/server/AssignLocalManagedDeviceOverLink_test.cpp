// This device assigned as managed device through the device service, against
// the stand-in: the service gets the account, the manager value, the
// computer id and the public half of the account key; its refusal ends the
// assignment with (1, 1, "").
#include <gtest/gtest.h>

#include <string>

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include "partnerlist/commands/manageddevice/AssignLocalManagedDeviceCommand.h"
#include "tests/partnerlist/server/ManagedDeviceOverLink.h"

using qxguibackend::Success;
using qxpartnerlist::Detail::AssignLocalManagedDeviceCommand;
using qxpeers::DeviceServiceRecord;
using qxplserver::ManagedDeviceLink;
using qxplserver::Outcome;

namespace
{
// Starts one assignment and hands back the outcome that its completion fills. The answer may
// arrive after this function has returned, so a test has to call Wait on the outcome before it
// reads any field.
std::shared_ptr<Outcome<Success>> Assign(ManagedDeviceLink& md, const boost::optional<int>& managerValue)
{
    auto outcome = std::make_shared<Outcome<Success>>();
    boost::make_shared<AssignLocalManagedDeviceCommand>(
        md.link.dependency, static_cast<std::int32_t>(qxplserver::kComputer), managerValue,
        qxplserver::Callback<boost::shared_ptr<AssignLocalManagedDeviceCommand::Completion>>(outcome))
        ->Start();
    return outcome;
}
} // namespace

TEST(AssignLocalManagedDeviceOverLink, TheServiceGetsThePublicKeyAndItsAnswerEndsTheAssignment)
{
    ManagedDeviceLink md;
    ASSERT_TRUE(md.LogIn()) << md.link.session.Diagnostics();

    struct Case
    {
        // Shown through SCOPED_TRACE, so a failed check names its case.
        const char* name;
        boost::optional<int> managerValue;
        const char* script; // an md_script line, or none
        bool accepted;
    };
    const Case cases[] = {
        {"no manager value: 1", boost::none, nullptr, true},
        {"the tool's value 3", 3, nullptr, true},
        {"refused", 3, R"({"op":"md_script","step":"assign","accept":false,"times":1})", false},
    };
    // Runs across all cases, because WaitStep counts the steps of that name from the first one
    // recorded. The third case therefore waits for the third "assign_local" and can't match an
    // earlier one.
    std::size_t n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.script)
        {
            ASSERT_TRUE(md.Script({c.script}));
        }
        const auto outcome = Assign(md, c.managerValue);
        ASSERT_TRUE(outcome->Wait()) << md.link.session.Diagnostics();
        DeviceServiceRecord step;
        ASSERT_TRUE(md.WaitStep("assign_local", ++n, &step));
        // Without a manager value the service must still be told 1: boost::none expects 1, while 3
        // expects 3.
        EXPECT_EQ(step.json["manager_value"].Int(), c.managerValue.value_or(1));
        EXPECT_EQ(step.json["computer"].Int(), qxplserver::kComputer);
        EXPECT_TRUE(step.json["account_ok"].Bool());
        EXPECT_TRUE(step.json["key"]["public_only"].Bool());
        EXPECT_TRUE(step.json["key"]["matches_account"].Bool());
        // 32 characters are the 16 bytes of a UUID in hex, without dashes.
        EXPECT_EQ(step.json["uuid"].Str().size(), 32u);

        ASSERT_TRUE(md.link.session.Service().Sync());
        std::lock_guard<std::mutex> lock(outcome->mutex);
        // Checked after the Sync and over both counters, so a second answer of either kind fails
        // the case.
        EXPECT_EQ(outcome->results + outcome->errors, 1);
        if (c.accepted)
        {
            EXPECT_EQ(outcome->results, 1);
        }
        else
        {
            // An ASSERT, since the lines below dereference the error.
            ASSERT_EQ(outcome->errors, 1);
            EXPECT_EQ(outcome->error->GetId(), 1);
            EXPECT_EQ(outcome->error->GetCategory(), 1);
            EXPECT_EQ(outcome->error->GetMessage(), L"");
        }
    }
}
