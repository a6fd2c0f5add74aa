// The stand-in device service (tests/peers/device_service/): its own checks,
// and, against the real link through its harness, that it lets a link with
// the service's authentication values through and shuts one with another
// answer value out, so that the link's own tests can trust what it reports.
// The link's behaviour is tested in InterProcessBase_test.cpp.

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ipc/link/IpcAuthValues.h"
#include "tests/ipc/link/LinkTestSupport.h"
#include "tests/support/DeviceServicePeer.h"
#include "tests/support/RunProgram.h"

namespace
{

using namespace std::chrono_literals;
using qxinterprocessbase::IpcAuthValues;
using qxpeers::IsEvent;
using qxpeers::IsFrame;

// The stand-in's own checks (a python client playing the tool), so that they
// run wherever the link's tests run.
TEST(DeviceServicePeer, SelfCheckOfTheStandIn)
{
    const std::string script = qxpeers::detail::DeviceServiceScript();
    const auto run = qxpeers::RunProgram({"/usr/bin/python3", script.substr(0, script.rfind('/') + 1) + "selfcheck.py"},
                                         std::string(), qxpeers::Stderr::WithOutput);
    EXPECT_EQ(run.status, 0) << run.out;
}

struct AuthCase
{
    const char* name;
    bool sameAnswerValue;
    bool linkUp;
};

TEST(DeviceServicePeer, StandInChecksTheAnswerOfTheLink)
{
    const AuthCase cases[] = {
        {"same values", true, true},
        {"other answer value", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        IpcAuthValues::ResetToDefaults();
        // The stand-in always holds the build values; the link may hold another answer value.
        qxpeers::DeviceService service(linktest::Scenario());
        if (!c.sameAnswerValue)
        {
            std::string other = IpcAuthValues::GetAnswerValueHex();
            other[0] = other[0] == '0' ? '1' : '0';
            IpcAuthValues::Set(IpcAuthValues::GetVerificationValueHex(), other);
        }
        auto link = linktest::TestLink::Create();
        auto init = linktest::StartInit(link, service.Port(), true);

        if (!c.linkUp)
        {
            // Shut out on the first connection; the link, not told why, keeps
            // trying, so the test ends its start.
            EXPECT_TRUE(service.WaitFor(IsEvent("auth_failed", 1), 20s)) << service.RecordText();
            EXPECT_TRUE(service.WaitFor(
                [](const qxpeers::DeviceServiceRecord& r) { return r.name == "closed" && r.detail == "auth_failed"; },
                20s));
            EXPECT_NE(link->GetState(), linktest::InterProcessBase::StateInitialized);
            link->Abandon();
        }
        bool up = false;
        bool ended = linktest::Finished(init, *link, 30s, &up);
        IpcAuthValues::ResetToDefaults();
        if (!ended)
        {
            link->Abandon();
            FAIL() << "InitIPC did not return\n" << service.RecordText();
        }
        EXPECT_EQ(up, c.linkUp) << service.RecordText();
        // Nothing but the handshake is taken from a link that failed it.
        EXPECT_EQ(service.Count(IsFrame(1, 1)), c.linkUp ? 1u : 0u);

        if (c.linkUp)
        {
            EXPECT_TRUE(service.WaitFor(IsEvent("auth_ok", 1), 20s)) << service.RecordText();
            EXPECT_TRUE(service.WaitFor(IsEvent("ipc_connected", 1), 20s)) << service.RecordText();
            link->ShutdownIPC(qxinterprocessbase::DisconnectReason_Logoff);
            // The goodbye ends the connection from the stand-in's side, as a router does.
            EXPECT_TRUE(service.WaitFor(
                [](const qxpeers::DeviceServiceRecord& r) { return r.name == "closed" && r.detail == "tool_left"; },
                20s))
                << service.RecordText();
        }
        EXPECT_EQ(service.Count(IsEvent("stand_in_error")), 0u) << service.RecordText();
    }
}

} // namespace
