// The configuration tool's IPC object end to end: the stand-in device service
// (tests/peers/device_service/) plays the router over loopback TCP and
// decodes what the tool sends in python, apart from the C++ codec.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "foundation/logfile/Logger.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/threads/CEventHub.h"
#include "foundation/threads/CEventValueInt.h"
#include "ipc/securenetwork/SecureNetwork.h"
#include "settings/schemas/SupportedFeatures.h"
#include "settings/schemas/UserSettingsGUI.h"
#include "tests/support/Hex.h"
#include "tests/support/ToolIpcSession.h"

using qxpeers::DeviceServiceRecord;
using qxpeers::HexU32;
using qxpeers::HexWide;
using qxpeers::IsEvent;
using qxpeers::IsFrame;
using qxpeers::ToolIpcSession;

namespace
{
// A limit for a single wait, not for a test: one that waits several times in a row can take a
// multiple of this before it fails.
constexpr auto kGuiWait = std::chrono::seconds(20);

using qxpeers::MakeToolSettings;

std::string HexU8(std::uint8_t value) { return qxpeers::BytesToHex(&value, 1); }

// The frames of one class and type the tool has sent so far.
std::vector<DeviceServiceRecord> Frames(qxpeers::DeviceService& service, int cls, int type)
{
    // The order of Records() is kept, so back() is the last matching record; the settings test
    // takes its answer from there. The result is a snapshot, so tests that compare counts let the
    // session catch up first.
    std::vector<DeviceServiceRecord> frames;
    for (const auto& record : service.Records())
        if (IsFrame(cls, type)(record))
            frames.push_back(record);
    return frames;
}

// For tests that expect nothing to happen: a dropped or refused command leaves no frame to wait
// for, so they let the tool finish its work and then check that nothing changed.
bool WaitUntilProcessed(ToolIpcSession& session) { return session.WaitUntilProcessed(kGuiWait); }

std::string SettingLine(const std::string& name, const std::string& type, const std::string& value,
                        const std::string& extra = "")
{
    return R"({"op":"setting","name":")" + name + R"(","type":")" + type + R"(","value":)" + value + extra + "}";
}
} // namespace

TEST(InterProcessGUI, HandshakeAnnouncesTheToolAndShutdownSaysLogoff)
{
    // Loaded before the connect, because parameter 6 of the first frame is taken from this table.
    ASSERT_TRUE(qxhelper::LoadStringTable(std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so"));
    // Kept in a local because the expected feature masks below are worked out from the same
    // settings the session announces.
    const auto settings = MakeToolSettings();
    ToolIpcSession session(settings);
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    ASSERT_TRUE(service.WaitFor(IsEvent("initipc_ok"), kGuiWait)) << service.StandardError();

    DeviceServiceRecord init;
    ASSERT_TRUE(service.WaitFor(IsFrame(1, 1), kGuiWait, &init));
    EXPECT_EQ(HexU32(static_cast<std::uint32_t>(::getpid())), init.Param(1));
    EXPECT_EQ(HexU32(0x100000), init.Param(2));
    // Two hex digits, so one byte; only its width is checked, not its value.
    EXPECT_EQ(2u, init.Param(3).size());
    EXPECT_EQ("00", init.Param(13));
    // Parameters 9, 10 and 11 carry the parts of the version as separate wide strings; parameter 4
    // below joins them to 14.1.75 and adds the name.
    EXPECT_EQ(HexWide("14"), init.Param(9));
    EXPECT_EQ(HexWide("1"), init.Param(10));
    EXPECT_EQ(HexWide("75"), init.Param(11));
    EXPECT_EQ(HexU32(1337), init.Param(17));
    EXPECT_EQ(HexWide("14.1.75 Sandovar"), init.Param(4));
    EXPECT_EQ(HexWide("Sandovar"), init.Param(5));
    EXPECT_EQ(HexWide("en"), init.Param(6)); // text 2052 of the English table
    EXPECT_EQ("00", init.Param(7));          // "HideOnlineStateOfQX" is off
    EXPECT_EQ(HexU32(qxversion::GetSupportedFeatures1(*settings)), init.Param(14));
    // Unlike the first mask, this one also depends on the router flags: if any bit of their low
    // byte is set, the second argument is true.
    EXPECT_EQ(HexU32(qxversion::GetSupportedFeatures2(*settings, (session.Ipc()->GetRouterFlags() & 0xFF) != 0)),
              init.Param(15));
    EXPECT_EQ(HexU32(0x0FCFFF), init.Param(253));

    session.Shutdown();
    DeviceServiceRecord bye;
    ASSERT_TRUE(service.WaitFor(IsFrame(1, 22), kGuiWait, &bye));
    // Reason 2 is the plain logoff. After a terminate command from the service the same frame
    // carries 4, as the next test shows.
    EXPECT_EQ(HexU32(2), bye.Param(1));
    EXPECT_EQ(HexWide("Logoff"), bye.Param(7));
    EXPECT_EQ(HexU32(0x100000), bye.Param(2));
    EXPECT_FALSE(qxhelper::IsApplicationExitRequested());
}

// The service's terminate command must end the tool as a success: exit code 0, where a lost link
// gives 1. The connect itself still succeeds, and the goodbye afterwards names the other reason.
TEST(InterProcessGUI, TerminateProcessEndsWithZeroAndShutdownNamesIt)
{
    ToolIpcSession session(MakeToolSettings(), R"("mode": "terminate")");
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    // Polled, because Connect() may return before the tool has handled the terminate command.
    ASSERT_TRUE(qxpeers::WaitForCondition([] { return qxhelper::IsApplicationExitRequested(); }, kGuiWait));
    EXPECT_EQ(0, qxhelper::GetApplicationExitCode());

    session.Shutdown();
    DeviceServiceRecord bye;
    ASSERT_TRUE(session.Service().WaitFor(IsFrame(1, 22), kGuiWait, &bye));
    EXPECT_EQ(HexU32(4), bye.Param(1));
}

// A version mismatch is a failed start and nothing more: Connect() returns false, the state is
// back at 0, and the process isn't asked to exit.
TEST(InterProcessGUI, IncompatibleServiceVersionFailsTheInit)
{
    ToolIpcSession session(MakeToolSettings(), R"("mode": "disconnect8")");
    EXPECT_FALSE(session.Connect());
    EXPECT_EQ(0, session.Ipc()->GetState());
    EXPECT_TRUE(session.LogContains("IPC disconnected because service sVersion different. Service sVersion is "
                                    "99.0.1. Own sVersion is 14.1.75"));
    EXPECT_FALSE(qxhelper::IsApplicationExitRequested());
}

// Breaks the link halfway through the handshake. That has to fail the start at once, with neither
// a reconnect nor an exit request, unlike a read failure on a link that was up.
TEST(InterProcessGUI, ReadFailureDuringTheHandshakeFailsTheStart)
{
    ToolIpcSession session(MakeToolSettings(), R"("mode": "silent")");
    auto& service = session.Service();
    // Connect() doesn't return while the service keeps silent, so it runs on its own thread and
    // leaves this one free to send the bad frame. The future is declared after the session and so
    // destroyed first; its destructor waits for the thread, which keeps the session alive for it
    // even when an assertion leaves the test early.
    auto connected = std::async(std::launch::async, [&session] { return session.Connect(); });
    ASSERT_TRUE(service.WaitFor(IsEvent("auth_ignored"), kGuiWait)) << session.Diagnostics();
    // A frame no parser takes, while the service has not proved itself yet.
    service.Control(R"({"op":"send_raw","hex":"ffff010000000000"})");
    // Waited for with a limit before get(), which would otherwise block without end if the failure
    // never reached Connect().
    ASSERT_EQ(connected.wait_for(kGuiWait), std::future_status::ready) << session.Diagnostics();
    EXPECT_FALSE(connected.get());
    EXPECT_TRUE(session.LogContains("Read failed while initializing")) << session.Log();
    // One connect in total shows that the tool didn't try again behind the failed start.
    EXPECT_EQ(service.Count(IsEvent("connect")), 1u) << "the failed start was retried";
    EXPECT_FALSE(qxhelper::IsApplicationExitRequested());
}

// The counterpart to the failed handshake: once the link was up, a reset leads to a second
// handshake, and the process goes on.
TEST(InterProcessGUI, ReadFailureOnTheInitializedLinkReconnects)
{
    ToolIpcSession session(MakeToolSettings());
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    ASSERT_TRUE(service.WaitFor(IsEvent("ipc_connected", 1), kGuiWait));

    service.Control(R"({"op":"close","reset":true})");
    // The 2 picks out the new link; the record of the first handshake is still there and would
    // satisfy a wait for the bare event.
    ASSERT_TRUE(service.WaitFor(IsEvent("ipc_connected", 2), kGuiWait)) << session.Log();
    // The service can record the handshake before the tool has moved to state 3, so the state is
    // polled.
    EXPECT_TRUE(qxpeers::WaitForCondition([&] { return session.Ipc()->GetState() == 3; }, kGuiWait));
    EXPECT_FALSE(qxhelper::IsApplicationExitRequested());
}

// A link that is gone for good ends the process with 1, never as a success.
TEST(InterProcessGUI, LostLinkEndsTheProcessWithOne)
{
    {
        // A reconnect that cannot connect: the service went away for good.
        ToolIpcSession session(MakeToolSettings());
        ASSERT_TRUE(session.Connect()) << session.Diagnostics();
        auto& service = session.Service();
        // The link must be up on both sides first: a read failure while the
        // tool still initializes falls back instead of reconnecting.
        ASSERT_TRUE(service.WaitFor(IsEvent("ipc_connected", 1), kGuiWait));
        ASSERT_TRUE(qxpeers::WaitForCondition([&] { return session.Ipc()->GetState() == 3; }, kGuiWait));
        // Refusing has to be in force before the link is closed, or the reconnect could succeed
        // before the failure is raised below.
        service.Control(R"({"op":"mode","mode":"refuse"})");
        service.Control(R"({"op":"close","reset":true})");
        // The connect failure below is raised by hand. It must find the object in the middle of a
        // reconnect to take the path that ends the process.
        ASSERT_TRUE(qxpeers::WaitForCondition([&] { return session.Ipc()->IsReconnecting(); }, kGuiWait))
            << session.Log();
        session.Ipc()->EventConnectFailed();
        EXPECT_TRUE(qxhelper::IsApplicationExitRequested());
        EXPECT_EQ(1, qxhelper::GetApplicationExitCode());
        EXPECT_TRUE(session.LogContains("Reconnecting to service failed. Terminate Process!"));
    }
    {
        // A read failure reported when the link is already down.
        ToolIpcSession session(MakeToolSettings());
        // Connect() is never called here, so state 0 stands for a link that is down when the read
        // failure arrives.
        ASSERT_EQ(0, session.Ipc()->GetState());
        session.Ipc()->EventReadFailed();
        EXPECT_TRUE(qxhelper::IsApplicationExitRequested());
        EXPECT_EQ(1, qxhelper::GetApplicationExitCode());
        EXPECT_TRUE(session.LogContains("Read failed after initializing. Terminate Process!"));
    }
}

// With a peer of type 4 present, the tool also sends it settings as class 1, type 3 frames. The
// test picks those out by their destination and checks each name against the flags in the tool's
// own settings.
TEST(InterProcessGUI, TypeFourPeerGetsTheAnnouncedSettings)
{
    const auto settings = MakeToolSettings();
    ToolIpcSession session(settings, R"("type4_peer": true)");
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    ASSERT_TRUE(service.WaitFor(IsEvent("ipc_connected"), kGuiWait));
    ASSERT_TRUE(service.WaitFor(IsFrame(1, 2), kGuiWait)); // the answer to the peer's announcement

    // Everything addressed to the peer: its own bit in the destination mask.
    std::size_t toPeer = 0;
    for (const auto& frame : Frames(service, 1, 3))
    {
        // Parameter 253 is the destination mask, four bytes as hex. The bit of value 4 in its
        // first byte marks the peer; a mask of 1, as on answers to the service, lacks it and the
        // frame is skipped.
        const auto bytes = qxpeers::HexToBytes(frame.Param(253));
        if (bytes.size() != 4 || (bytes[0] & 4) == 0)
            continue;
        const std::string name = frame.json["decoded"]["name"].Str();
        const qxhelper::PropertyFlags flags = settings->GetPropertyFlags(qxstd::FromUtf8(name));
        // 0x1C covers the flag bits 4, 8 and 16: a property with even one of them set must not be
        // sent to the peer.
        EXPECT_EQ(0u, flags & 0x1C) << name;
        ++toPeer;
    }
    // Without a lower bound the loop would also pass if no frame had been addressed to the peer.
    EXPECT_GT(toPeer, 10u);
}

// Each case pushes one setting and checks three things: whether the held value changed, how many
// type-3 frames went back, and what the log says.
TEST(InterProcessGUI, SettingsFromTheServiceAreCheckedAndRefusalsAnswered)
{
    struct Case
    {
        const char* what;
        const char* name;
        std::wstring local; // the value held before, empty: the default
        std::string line;   // the push
        bool applied;
        std::size_t answers; // type-3 commands the tool sends back
        const char* logLine; // "" for none
    };
    // The cases differ in why a push is refused. Only the locally set password is answered, with
    // the local value; the wrong type and the wrong sender are dropped with a log line and no
    // answer.
    const std::vector<Case> cases = {
        {"password at its default takes the service's", "CBWPassword", L"",
         SettingLine("CBWPassword", "string", "\"fromservice\""), true, 0, ""},
        {"a password set here wins and is sent back", "CBWPassword", L"localsecret",
         SettingLine("CBWPassword", "string", "\"fromservice\""), false, 1, ""},
        {"wrongly typed value", "Log_Directory", L"/var/log/", SettingLine("Log_Directory", "i32", "7"), false, 0,
         "value of the wrong type for 'Log_Directory' dropped"},
        {"only the device service may set settings", "Log_Directory", L"/var/log/",
         SettingLine("Log_Directory", "string", "\"/tmp/elsewhere/\"", R"(,"sender":4)"), false, 0,
         "dropped a setting from process type 4"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto settings = MakeToolSettings();
        // Set before the session is created, so the value is in place when the push arrives. An
        // empty local skips this and leaves the property at its default.
        if (!c.local.empty())
            settings->SetValue(qxstd::FromUtf8(c.name), qxhelper::PropertyValue(c.local), 0, qxhelper::ChangedByUser);
        // Read after the local value is set, so a refused push compares equal: "localsecret"
        // before and after means not applied.
        const qxhelper::PropertyValue before = settings->GetValue(qxstd::FromUtf8(c.name));

        ToolIpcSession session(settings);
        ASSERT_TRUE(session.Connect()) << session.Diagnostics();
        auto& service = session.Service();
        ASSERT_TRUE(service.WaitFor(IsEvent("ipc_connected"), kGuiWait));
        // The tool may have sent type-3 frames of its own by now, so only the growth from here on
        // counts as answers.
        const std::size_t sentBefore = Frames(service, 1, 3).size();

        service.Control(c.line);
        ASSERT_TRUE(WaitUntilProcessed(session));
        EXPECT_EQ(c.applied, settings->GetValue(qxstd::FromUtf8(c.name)) != before);

        const auto sent = Frames(service, 1, 3);
        // Has to stop the case on a mismatch: with one answer expected, it also guarantees that
        // back() below has a frame to return.
        ASSERT_EQ(sentBefore + c.answers, sent.size());
        if (c.answers == 1)
        {
            const auto& answer = sent.back();
            EXPECT_EQ(HexU32(1), answer.Param(253));
            EXPECT_EQ(c.name, answer.json["decoded"]["name"].Str());
            EXPECT_EQ(qxstd::ToUtf8(c.local), answer.json["decoded"]["value"].Str());
            EXPECT_FALSE(answer.Has(4));
        }
        if (*c.logLine != '\0')
        {
            EXPECT_TRUE(session.LogContains(c.logLine));
        }
        // The secret held here never reaches the log.
        EXPECT_FALSE(session.LogContains("localsecret"));
    }
}

// The setting counts in units of 1024 * 1024 bytes, the logger in bytes: 5 becomes 5242880 and,
// after the push, 7 becomes 7340032.
TEST(InterProcessGUI, LogFileSizeReachesTheLoggerInBytes)
{
    const auto settings = MakeToolSettings();
    settings->SetValue(L"MaxLogFileSize", qxhelper::PropertyValue(std::int32_t(5)), 0, qxhelper::ChangedByUser);
    ToolIpcSession session(settings);
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    EXPECT_EQ(5242880u, qxhelper::Logger::Instance().GetMaxLogFileSize());

    // Later changes from the service follow through the settings' hook.
    session.Service().Control(SettingLine("MaxLogFileSize", "i32", "7"));
    ASSERT_TRUE(WaitUntilProcessed(session));
    EXPECT_EQ(7340032u, qxhelper::Logger::Instance().GetMaxLogFileSize());
}

TEST(InterProcessGUI, WakeUpIsForwardedWithEveryParameter)
{
    ToolIpcSession session(MakeToolSettings());
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();

    service.Send(13, 5, {{1, "0a0b0c"}});
    DeviceServiceRecord forward;
    ASSERT_TRUE(service.WaitFor(IsFrame(1, 70), kGuiWait, &forward));
    EXPECT_EQ("0a0b0c", forward.Param(1));
    // Only parameter 1 was sent, yet 2 and 3 must be in the forwarded frame too. Presence is
    // checked apart from the value, so that an empty parameter isn't mistaken for a missing one.
    ASSERT_TRUE(forward.Has(2) && forward.Has(3));
    EXPECT_EQ("", forward.Param(2));
    EXPECT_EQ("", forward.Param(3));
    EXPECT_EQ(HexU32(1), forward.Param(253));

    // Another wake-up type is only logged.
    service.Send(13, 7);
    ASSERT_TRUE(WaitUntilProcessed(session));
    EXPECT_EQ(2u, Frames(service, 1, 70).size());
    EXPECT_TRUE(session.LogContains("Unknown WakeupCommand received: 7"));
}

// One session-end command has to raise event 1074 and then 1010, both with the same values. The
// handler only stores what it gets, and the checks run on this thread once both are there.
TEST(InterProcessGUI, SessionEndRaisesBothEventsWithTheReason)
{
    struct Raised
    {
        std::int32_t type;
        std::map<std::int32_t, std::int32_t> values;
    };
    std::mutex lock;
    std::vector<Raised> raised;
    const auto record = [&](qxshared::eEventType type, const boost::shared_ptr<qxshared::CEventProperties>& p)
    {
        Raised entry{type, {}};
        // The cast is unchecked and relies on both events carrying integer values only; an event
        // with another value type can't use this handler.
        for (const auto& value : p->GetValues())
            entry.values[value.first] = static_cast<const qxshared::CEventValueInt&>(*value.second).GetValue();
        std::lock_guard<std::mutex> guard(lock);
        raised.push_back(entry);
    };
    const auto hub = qxshared::CEventHub::GetInstance();
    // Scoped and declared after the list and its mutex, so the handlers are disconnected before
    // what they write to is destroyed.
    boost::signals2::scoped_connection first = hub->ConnectEvent(1074, record);
    boost::signals2::scoped_connection second = hub->ConnectEvent(1010, record);

    ToolIpcSession session(MakeToolSettings());
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    // Parameter 252 is the session and comes back as value 1000. Parameter 7 holds reason 5, but
    // because parameter 6 is 0, value 1050 becomes 1.
    session.Service().Send(2, 4, {{252, HexU32(42)}, {6, HexU32(0)}, {7, HexU32(5)}});
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&]
        {
            std::lock_guard<std::mutex> guard(lock);
            return raised.size() >= 2;
        },
        kGuiWait));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(2u, raised.size());
    EXPECT_EQ(1074, raised[0].type);
    EXPECT_EQ(1010, raised[1].type);
    for (const auto& r : raised)
    {
        EXPECT_EQ(42, r.values.at(1000));
        EXPECT_EQ(1, r.values.at(1050)); // parameter 6 = 0 overrides reason 5
    }
    EXPECT_TRUE(session.LogContains("InterProcessGUI::SessionTerminate Missing Handler for commenting!"));
}

// Sends the tool the same command it uses for its own goodbye. Only reason 2 together with process
// bit 4 copies the session password; in no case does the notice take the link down or end the
// process.
TEST(InterProcessGUI, DisconnectNoticesActByReasonAndSender)
{
    struct Case
    {
        const char* what;
        std::map<int, std::string> params;
        bool copiesPassword;
    };
    const std::vector<Case> cases = {
        {"type 4 logged off: the session password is kept for the next start", {{1, HexU32(2)}, {2, HexU32(4)}}, true},
        {"another process logged off", {{1, HexU32(2)}, {2, HexU32(8)}}, false},
        {"no reason: only the process bits", {{2, HexU32(4)}}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto settings = MakeToolSettings();
        settings->SetValue(L"SessionPasswordText", qxhelper::PropertyValue(std::wstring(L"sessionsecret")), 0,
                           qxhelper::ChangedByUser);
        // A marker with a known start value: it turns to -1 when the password is copied and stays
        // 5 otherwise.
        settings->SetValue(L"Temp\\SessionIdForceAutoStart_GUI", qxhelper::PropertyValue(std::int32_t(5)), 0,
                           qxhelper::ChangedByUser);
        ToolIpcSession session(settings);
        ASSERT_TRUE(session.Connect()) << session.Diagnostics();
        session.Service().Send(1, 22, c.params);
        ASSERT_TRUE(WaitUntilProcessed(session));

        EXPECT_EQ(c.copiesPassword ? -1 : 5, settings->GetInt(L"Temp\\SessionIdForceAutoStart_GUI"));
        EXPECT_EQ(c.copiesPassword ? L"sessionsecret" : L"", settings->GetString(L"Predefined_Session_Password_Text"));
        EXPECT_EQ(3, session.Ipc()->GetState());
        EXPECT_FALSE(qxhelper::IsApplicationExitRequested());
        EXPECT_FALSE(session.LogContains("sessionsecret"));
    }
}

TEST(InterProcessGUI, ProxySettingsThreadRunsUnlessAManualProxyIsForced)
{
    struct Case
    {
        bool force;
        std::int32_t proxyType;
        bool started;
    };
    // The thread is held back only if the manual proxy is forced and the type isn't 1. So {true,
    // 1} still starts it, while {true, 0} and {true, 2} don't.
    const Case cases[] = {{false, 0, true}, {true, 1, true}, {true, 0, false}, {true, 2, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "ForceManualProxy " << c.force << ", Proxy_Type " << c.proxyType);
        const auto settings = MakeToolSettings();
        settings->SetValue(L"ForceManualProxy", qxhelper::PropertyValue(c.force), 0, qxhelper::ChangedByUser);
        settings->SetValue(L"Proxy_Type", qxhelper::PropertyValue(c.proxyType), 0, qxhelper::ChangedByUser);
        ToolIpcSession session(settings);
        ASSERT_TRUE(session.Connect()) << session.Diagnostics();
        // The thread is joined when the link stops, so its line is written by then.
        session.Shutdown();
        EXPECT_EQ(c.started, session.LogContains("Thread: SendProxySettings"));
    }
}

// Control 76 and 80 go through the IPC object to the secure network: an
// acknowledgement reaches the sender's callback, and a forwarded command for a
// registration it does not know is answered with "not handled" (6).
TEST(InterProcessGUI, NetworkTrafficReachesTheSecureNetwork)
{
    ToolIpcSession session(MakeToolSettings());
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    const auto network = session.Ipc()->GetSecureNetwork();
    ASSERT_TRUE(network);

    std::promise<std::pair<int, int>> acknowledged;
    // The type comes before the class: this is command 131 of class 26, and 131 is what the
    // callback reads back from the echo.
    qxhelper::BCommand request(131, 26, qxhelper::BCommandConstPtr());
    // Not the buddy provider's destination (18), whose module answers on its own.
    network->SendBCommand(7, request,
                          [&](const boost::system::error_code& error, const qxhelper::BCommand& answer) {
                              acknowledged.set_value({error.value(), answer.GetCommandType()});
                          });
    auto outcome = acknowledged.get_future();
    ASSERT_EQ(std::future_status::ready, outcome.wait_for(kGuiWait)) << session.Diagnostics();
    EXPECT_EQ(std::make_pair(0, 131), outcome.get()); // the stand-in echoes the command with success

    // The answer_id is what ties the reply to this delivery: 77 has to come back in the type 81
    // frame along with the result.
    session.Service().Control(R"({"op":"sn_deliver","registration":"00112233445566778899aabbccddeeff",)"
                              R"("payload":{"class":26,"type":131,"params":{}},"answer_id":77,"routing":[1,2,4]})");
    DeviceServiceRecord answer;
    ASSERT_TRUE(session.Service().WaitFor(IsFrame(1, 81), kGuiWait, &answer)) << session.Diagnostics();
    EXPECT_EQ(77, answer.json["decoded"]["answer_id"].Int());
    EXPECT_EQ(6, answer.json["decoded"]["result"].Int());

    // The link's end releases the object's secure network.
    session.Shutdown();
    // Asked for again, because the local pointer above is const and wouldn't show the release.
    EXPECT_FALSE(session.Ipc()->GetSecureNetwork());
}

// Class 4 and 12 commands and the session end reach the receiver registered
// for the session in parameter 252; other sessions' commands are dropped.
TEST(InterProcessGUI, SessionReceiversGetTheirSessionsCommands)
{
    // Keeps posted commands and session ends in separate lists, so the test can tell which of the
    // two calls a command led to. Both are guarded by one mutex, which the test takes as well
    // before it reads them.
    struct Receiver : qxshared::ISessionReceiver
    {
        std::mutex lock;
        std::vector<int> posted; // command types
        std::vector<bool> terminated;
        void OnSessionTerminated(bool flag) override
        {
            std::lock_guard<std::mutex> guard(lock);
            terminated.push_back(flag);
        }
        void PostCommand(const qxhelper::BCommandPtr& command) override
        {
            std::lock_guard<std::mutex> guard(lock);
            posted.push_back(command->GetCommandType());
        }
    };
    const auto receiver = std::make_shared<Receiver>();
    qxshared::RegisterSessionReceiver(42, receiver);

    ToolIpcSession session(MakeToolSettings());
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    service.Send(4, 11, {{252, HexU32(42)}});
    service.Send(12, 12, {{252, HexU32(42)}});
    // No receiver is registered for session 7, so type 13 must be absent from the list below.
    service.Send(4, 13, {{252, HexU32(7)}});
    // The session end goes to OnSessionTerminated instead of PostCommand, and its parameter 1 of
    // "01" arrives as the flag true.
    service.Send(2, 4, {{252, HexU32(42)}, {1, "01"}});
    ASSERT_TRUE(WaitUntilProcessed(session));
    // The registration isn't tied to this test's session object, so it is taken back here; another
    // test in this file uses session 42 too. The local pointer keeps the receiver alive for the
    // checks.
    qxshared::UnregisterSessionReceiver(42);

    std::lock_guard<std::mutex> guard(receiver->lock);
    EXPECT_EQ((std::vector<int>{11, 12}), receiver->posted);
    EXPECT_EQ(std::vector<bool>{true}, receiver->terminated);
}
