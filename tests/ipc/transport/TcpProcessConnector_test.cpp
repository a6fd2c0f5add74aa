// The TCP connector against the stand-in device service used as a plain
// loopback peer (its "silent" mode never answers, so the test decides every
// byte it sends): frame cutting, connect failures and broken connections.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/commands/BCommand.h"
#include "ipc/link/IpcAuthValues.h"
#include "ipc/transport/TcpProcessConnector.h"
#include "tests/support/DeviceServicePeer.h"

using qxhelper::CProcessConnector;
using qxhelper::CTcpProcessConnector;
using qxpeers::DeviceService;
using qxpeers::IsEvent;

namespace
{
// Upper limit of a single wait, not a delay: a wait returns as soon as its condition holds, so the
// full 20 seconds pass only when something expected did not happen.
constexpr auto Bounded = std::chrono::seconds(20);

// The owner's side: events in order, and every command taken from the
// connector when bytes arrive, as the link does. The state is shared with the
// callback: a close the stand-in's exit causes can still run on a worker while
// a test's fixture is torn down.
class Owner
{
public:
    CProcessConnector::EventFunction Function()
    {
        return [state = m_state](const std::weak_ptr<CProcessConnector>& weak,
                                 CProcessConnector::EventFuncError event) {
            // The mutex is held while the connector is drained, so a waiter sees an event together
            // with the commands taken for it. GetNextCommand must therefore not call back into
            // this function on the same thread, as the mutex is not recursive.
            std::lock_guard<std::mutex> lock(state->mutex);
            state->events.push_back(event);
            if (event == CProcessConnector::EventFuncError_None)
                if (auto connector = weak.lock())
                    while (auto command = connector->GetNextCommand())
                        state->commands.push_back(command);
            state->changed.notify_all();
        };
    }
    // Searches the whole history, so an event that arrived before the call still counts and cannot
    // be missed. For the same reason it cannot be used to wait for a second event of the same
    // kind.
    bool WaitForEvent(CProcessConnector::EventFuncError event)
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->changed.wait_for(lock, Bounded, [&] {
            for (auto e : m_state->events)
                if (e == event)
                    return true;
            return false;
        });
    }
    // True at n commands or more; a caller that needs the exact number compares the size of
    // Commands() afterwards.
    bool WaitForCommands(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->changed.wait_for(lock, Bounded, [&] { return m_state->commands.size() >= n; });
    }
    // A copy taken under the lock, so the caller can walk it while the callback may still be
    // adding commands.
    std::vector<qxhelper::BCommandPtr> Commands()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->commands;
    }
    // Leaves out EventFuncError_None, which reports progress and not an end. Tests compare the
    // entire list, so a second close event fails them even when it carries the same code.
    std::vector<int> CloseEvents()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        std::vector<int> closes;
        for (auto e : m_state->events)
            if (e != CProcessConnector::EventFuncError_None)
                closes.push_back(e);
        return closes;
    }

private:
    // The mutex guards both lists. One condition variable serves both kinds of wait: an event
    // wakes all waiters and each checks its own condition again.
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<CProcessConnector::EventFuncError> events;
        std::vector<qxhelper::BCommandPtr> commands;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

std::string SilentScenario()
{
    return qxpeers::MakeDeviceServiceScenario(qxinterprocessbase::IpcAuthValues::GetVerificationValueHex(),
                                              qxinterprocessbase::IpcAuthValues::GetAnswerValueHex(),
                                              R"("mode": "silent")");
}

// Connected to the stand-in; the stand-in has recorded the connection.
struct Connected
{
    Connected() : service(SilentScenario())
    {
        connector = CTcpProcessConnector::Create(owner.Function());
        // ASSERT_TRUE cannot be used in a constructor, so the outcome is kept in ok for the test
        // to check first. The silent peer sends nothing by itself, so the EventFuncError_None
        // awaited here reports the connection, not data.
        ok = connector && connector->StartClient(service.Port(), true) &&
             owner.WaitForEvent(CProcessConnector::EventFuncError_None) &&
             service.WaitFor(IsEvent("connect"), Bounded);
    }
    ~Connected()
    {
        if (connector)
            connector->CloseConnection(CProcessConnector::EventFuncError_None);
    }
    Owner owner;
    DeviceService service;
    std::shared_ptr<CTcpProcessConnector> connector;
    bool ok = false;
};

// A frame of a class-4 command of this type with parameter 1 = value.
std::string Frame(int type, std::uint8_t value)
{
    // Frame(31, 7) has the body 1f 02 01 01000000 07 fe 01000000 04: the type, the parameter's
    // number, length and value, and at the end the class with its length. That is 14 bytes, the
    // number written after 08000100. A changed body keeps a correct length, as it is taken from
    // the vector.
    const std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(type), 2, 1, 1, 0, 0, 0, value, 254, 1, 0, 0, 0, 4};
    return "08000100" + qxpeers::HexU32(static_cast<std::uint32_t>(body.size())) + qxpeers::BytesToHex(body);
}
} // namespace

// Frame borders must not depend on how the bytes are delivered: two frames in one write give
// commands 31 and 32 in that order, and a frame sent in chunks of one byte gives a single command
// 33. Neither may end the connection.
TEST(TcpProcessConnector, CutsFramesWhateverTheWrites)
{
    struct Case
    {
        const char* what;
        std::string control;
        std::vector<int> types;
    };
    const std::vector<Case> cases = {
        {"two frames in one write", R"({"op":"send_raw","hex":")" + Frame(31, 7) + Frame(32, 8) + R"("})", {31, 32}},
        {"one frame written byte by byte",
         R"({"op":"send_split","class":4,"type":33,"params":{"1":"09"},"chunk":1,"interval":0.001})", {33}},
    };
    for (const Case& c : cases)
    {
        Connected link;
        ASSERT_TRUE(link.ok) << c.what;
        link.service.Control(c.control);
        ASSERT_TRUE(link.service.Sync()) << c.what;
        ASSERT_TRUE(link.owner.WaitForCommands(c.types.size())) << c.what;
        const auto commands = link.owner.Commands();
        // WaitForCommands also accepts a surplus, and the loop below uses one index for both
        // lists, so the sizes have to match first.
        ASSERT_EQ(commands.size(), c.types.size()) << c.what;
        for (std::size_t i = 0; i < commands.size(); ++i)
        {
            EXPECT_EQ(commands[i]->GetCommandType(), c.types[i]) << c.what;
            EXPECT_EQ(commands[i]->GetCommandClass(), 4) << c.what;
        }
        EXPECT_TRUE(link.owner.CloseEvents().empty()) << c.what;
    }
}

TEST(TcpProcessConnector, SentFrameIsHeaderAndCommand)
{
    Connected link;
    ASSERT_TRUE(link.ok);
    qxhelper::BCommand command(45, 1, nullptr);
    command.AddParamValue(9, std::uint32_t(0x01020304));
    ASSERT_TRUE(link.connector->Send(command));
    qxpeers::DeviceServiceRecord frame;
    ASSERT_TRUE(link.service.WaitFor(qxpeers::IsFrame(1, 45), Bounded, &frame));
    // After 08000100 comes the length 0x11 = 17, low byte first. The 17 bytes are type 45 as 2d,
    // the byte 02, parameter 9 with length 4 and value 0x01020304 low byte first, then fe, length
    // 1 and class 1. With the 8 header bytes that makes the 25 bytes counted below.
    EXPECT_EQ(frame.json["raw"].Str(), "08000100" "11000000" "2d02" "09" "04000000" "04030201" "fe" "01000000" "01");
    EXPECT_EQ(frame.Param(9), "04030201");
    // Counted once the write completed, which may be after the peer read it.
    const auto deadline = std::chrono::steady_clock::now() + Bounded;
    while (link.connector->GetBytesSent() != 25u && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(link.connector->GetBytesSent(), 25u);

    // A command larger than one frame may carry is refused here, not sent
    // for the service to drop the connection over.
    qxhelper::BCommand huge(45, 1, nullptr);
    // The value alone takes MaxPayloadSize bytes, so the type, the parameter's number and the
    // lengths around it put the command over the limit.
    huge.AddParamByteArray(9, qxhelper::CreateByteArrayTuple(CTcpProcessConnector::MaxPayloadSize));
    EXPECT_FALSE(link.connector->Send(huge));
    EXPECT_EQ(link.connector->GetBytesSent(), 25u);
}

// The second argument of StartClient decides what a refused connect is reported as: DoRetry when
// true, ConnectFailed when false. StartClient returns true in both cases; the failure arrives as
// an event.
TEST(TcpProcessConnector, RefusedConnectIsARetryOnlyWhenItMeansBroken)
{
    struct Case
    {
        bool refusedMeansBroken;
        CProcessConnector::EventFuncError event;
    };
    const std::vector<Case> cases = {
        {true, CProcessConnector::EventFuncError_DoRetry},
        {false, CProcessConnector::EventFuncError_ConnectFailed},
    };
    DeviceService service(qxpeers::MakeDeviceServiceScenario(
        qxinterprocessbase::IpcAuthValues::GetVerificationValueHex(),
        qxinterprocessbase::IpcAuthValues::GetAnswerValueHex(), R"("mode": "refuse")"));
    ASSERT_TRUE(service.WaitFor(IsEvent("refusing"), Bounded));
    for (const Case& c : cases)
    {
        // A new Owner for each case, as the history is never cleared: the DoRetry of the first
        // case would otherwise appear in the list of the second.
        Owner owner;
        auto connector = CTcpProcessConnector::Create(owner.Function());
        ASSERT_TRUE(connector->StartClient(service.Port(), c.refusedMeansBroken));
        ASSERT_TRUE(owner.WaitForEvent(c.event)) << c.refusedMeansBroken;
        EXPECT_EQ(owner.CloseEvents(), std::vector<int>{c.event}) << c.refusedMeansBroken;
    }
}

// A reset gives DoRetry or ReadFailed depending on the classification switch. With the switch on,
// an orderly close still gives Closed, and bytes with a wrong frame start still give ReadFailed,
// so neither is taken for a broken link.
TEST(TcpProcessConnector, EndOfTheConnection)
{
    struct Case
    {
        const char* what;
        bool classify;
        const char* close;
        CProcessConnector::EventFuncError event;
    };
    const std::vector<Case> cases = {
        {"reset while broken connections are classified", true, R"({"op":"close","reset":true})",
         CProcessConnector::EventFuncError_DoRetry},
        {"reset once the link switched classification off", false, R"({"op":"close","reset":true})",
         CProcessConnector::EventFuncError_ReadFailed},
        {"orderly close", true, R"({"op":"close"})", CProcessConnector::EventFuncError_Closed},
        {"bytes that start no frame", true, R"({"op":"send_raw","hex":"0700010000000000"})",
         CProcessConnector::EventFuncError_ReadFailed},
    };
    for (const Case& c : cases)
    {
        Connected link;
        ASSERT_TRUE(link.ok) << c.what;
        // Has to come before the close is requested, as the connector may see the end of the
        // connection at any moment after that.
        link.connector->SetClassifyBrokenConnections(c.classify);
        link.service.Control(c.close);
        ASSERT_TRUE(link.owner.WaitForEvent(c.event)) << c.what;
        // One close-type event per connector, whatever follows.
        link.connector->CloseConnection(CProcessConnector::EventFuncError_ReadFailed);
        ASSERT_TRUE(link.service.Sync());
        EXPECT_EQ(link.owner.CloseEvents(), std::vector<int>{c.event}) << c.what;
    }
}
