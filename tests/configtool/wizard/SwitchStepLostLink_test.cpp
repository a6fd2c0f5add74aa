// A change the user asked for while the link to the device service is lost and
// being re-established: its request waits in the link's queue and goes out once
// the link is back; the change is confirmed then, or fails by its own time-out
// ("The change could not be applied."), and is never sent twice.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "configtool/wizard/DeviceSwitches.h"
#include "configtool/wizard/SwitchStep.h"
#include "configtool/wizard/WizardOptions.h"
#include "ipc/link/ServiceSwitches.h"
#include "ipc/service/ReconnectBackoff.h"
#include "tests/support/ToolIpcSession.h"

using namespace qxviewlayer::ConfigurationWizard;
using namespace std::chrono_literals;

namespace
{
constexpr auto kLostLinkWait = std::chrono::seconds(20);

const DeviceSwitch& MonitoringSwitch()
{
    for (const DeviceSwitch& device : DeviceSwitches())
        if (device.service.setting == std::wstring(L"IoTMonitorEnabled"))
            return device;
    throw std::logic_error("no monitoring switch");
}

bool IsMonitoringWrite(const qxpeers::DeviceServiceRecord& r)
{
    return qxpeers::IsFrame(1, 3)(r) && r.json["decoded"]["name"].Str() == "IoTMonitorEnabled";
}

// The tool's IPC object as the model sees it, telling the test once the
// request was handed to the link (queued there while the link is down).
class HandedOnIpc : public qxinterprocessbase::IInterProcessBase
{
public:
    explicit HandedOnIpc(std::shared_ptr<qxinterprocessbase::IInterProcessBase> ipc) : m_ipc(std::move(ipc)) {}
    std::uint32_t SendCommand(qxhelper::BCommand& command, std::uint32_t destinationMask,
                              const qxinterprocessbase::AnswerCallback& callback, std::uint32_t timeoutSeconds,
                              bool onlyIfRunning) override
    {
        const std::uint32_t id = m_ipc->SendCommand(command, destinationMask, callback, timeoutSeconds, onlyIfRunning);
        handedOn.set_value();
        return id;
    }
    void RegisterHandlerForCommand(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                                   const qxinterprocessbase::PrioritizedHandler& handler) override
    {
        m_ipc->RegisterHandlerForCommand(commandClass, commandTypes, handler);
    }
    std::promise<void> handedOn;

private:
    std::shared_ptr<qxinterprocessbase::IInterProcessBase> m_ipc;
};

// The tool's link to a stand-in that confirms monitoring writes, up, then lost
// with the service refusing connects.
class SwitchStepLostLink : public testing::Test
{
protected:
    void SetUp() override
    {
        session.Ipc()->SetReconnectBackoff(std::make_shared<qxgui::ReconnectBackoff>(
            qxgui::ReconnectBackoff::Pauses{20ms, 160ms, 60000ms}, &std::chrono::steady_clock::now));
        ASSERT_TRUE(session.Connect()) << session.Diagnostics();
        ASSERT_TRUE(session.Service().WaitFor(qxpeers::IsEvent("ipc_connected"), kLostLinkWait));
        ASSERT_TRUE(qxpeers::WaitForCondition([&] { return session.Ipc()->GetState() == 3; }, kLostLinkWait));

        ASSERT_TRUE(session.Service().Script({R"({"op":"mode","mode":"refuse"})"}));
        session.Service().Control(R"({"op":"close","reset":true})");
        ASSERT_TRUE(qxpeers::WaitForCondition([&] { return session.LogContains("GetRetryPause(): reconnecting in"); },
                                              kLostLinkWait))
            << session.Diagnostics();
    }
    // Starts the switch on a thread of its own and returns once its request
    // waits in the link's queue.
    std::future<ChangeOutcome> SwitchMonitoringOn(std::chrono::milliseconds timeOut)
    {
        auto handedOn = ipc->handedOn.get_future();
        auto result =
            std::async(std::launch::async,
                       [this, timeOut]
                       {
                           const SwitchRequest on{&MonitoringSwitch(), SwitchAction::Enable};
                           return SwitchStep(session.Settings(),
                                             std::make_shared<qxinterprocessbase::ServiceSwitches>(ipc), timeOut)
                               .Apply(on);
                       });
        EXPECT_EQ(std::future_status::ready, handedOn.wait_for(kLostLinkWait));
        EXPECT_NE(3, session.Ipc()->GetState());
        return result;
    }
    void ServiceBack()
    {
        ASSERT_TRUE(session.Service().Script({R"({"op":"mode","mode":"normal"})"}));
        ASSERT_TRUE(session.Service().WaitFor(qxpeers::IsEvent("ipc_connected", 2), kLostLinkWait))
            << session.Diagnostics();
    }

    qxpeers::ToolIpcSession session{qxpeers::MakeToolSettings(), R"("road": {})"};
    std::shared_ptr<HandedOnIpc> ipc = std::make_shared<HandedOnIpc>(session.Ipc());
};
} // namespace

TEST_F(SwitchStepLostLink, AChangeAskedForWhileTheLinkIsDownGoesOutWhenItIsBack)
{
    auto result = SwitchMonitoringOn(10s);
    ServiceBack();
    ASSERT_EQ(std::future_status::ready, result.wait_for(kLostLinkWait));
    EXPECT_EQ(ChangeOutcome::Done, result.get()) << session.Diagnostics();
    EXPECT_EQ(1u, session.Service().Count(IsMonitoringWrite));
}

TEST_F(SwitchStepLostLink, AChangeThatTheLinkDoesNotComeBackForFailsByItsTimeOut)
{
    auto result = SwitchMonitoringOn(300ms);
    ASSERT_EQ(std::future_status::ready, result.wait_for(kLostLinkWait));
    EXPECT_EQ(ChangeOutcome::Failed, result.get());
    EXPECT_FALSE(qxhelper::IsApplicationExitRequested());

    // The request still waits in the queue and goes out once, late; the
    // failure told to the user is not taken back.
    ServiceBack();
    ASSERT_TRUE(session.WaitUntilProcessed()) << session.Diagnostics();
    EXPECT_EQ(1u, session.Service().Count(IsMonitoringWrite));
}
