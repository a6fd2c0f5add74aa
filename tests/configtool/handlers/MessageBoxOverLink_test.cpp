// The message-box, quick-access and account-info handlers registered with the
// tool's IPC object, driven by the stand-in device service over loopback TCP;
// the stand-in decodes the answers in python. The test thread is the main
// thread and pumps it (and the front-end dispatcher) while it waits.
//
// "No answer" is shown by order: a wake-up sent after the request comes back
// only once the request was handled, and a second one once any job the
// request handed on has run and sent what it sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>

#include "configtool/handlers/AccountInfoCommandHandler.h"
#include "configtool/handlers/CQXMessageBoxHandlerGUI.h"
#include "foundation/resources/StringTable.h"
#include "foundation/threads/MainThreadCallPassive.h"
#include "foundation/threads/MainThreadDispatcher.h"
#include "ipc/service/MessageBoxHandlerSlot.h"
#include "tests/configtool/FakeBackendRoot.h"
#include "tests/configtool/handlers/ProfiledAccount.h"
#include "tests/support/FakeProfile.h"
#include "tests/support/FullRightsCompany.h"
#include "tests/support/ToolIpcSession.h"

using qxpeers::DeviceServiceRecord;
using qxpeers::HexU32;
using qxpeers::IsEvent;
using qxpeers::IsFrame;

namespace
{

constexpr auto kWait = std::chrono::seconds(20);
const std::string kEnglish = std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so";

class MessageBoxOverLink : public ::testing::Test
{
protected:
    // The string table, the main-thread queue, the UI mode and the box handler are in place before
    // the connection is made, because the handshake already hands work to the main thread. A
    // failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(qxhelper::LoadStringTable(kEnglish));
        mainThread = boost::make_shared<qxshared::MainThreadCallPassive>();
        qxshared::MainThreadCall::SetInstance(mainThread);
        qxshared::SetUiMode(qxshared::UiModeConsole);
        qxshared::SetMessageBoxHandler(boxes);
        session.Ipc()->SetMessageBoxes(boxes);
        ASSERT_TRUE(ConnectOnMainThread()) << session.Diagnostics();
        ASSERT_TRUE(session.Service().WaitFor(IsEvent("ipc_connected"), kWait));
        boxes->RegisterIpcCommandHandlers(nullptr, session.Ipc(), session.Settings());
        accountInfo = qxmodellocator::Detail::AccountInfoCommandHandler::Create(session.Ipc(), root);
        // A process of type 8 joins: the account requests may name it.
        Control(R"({"op":"announce_peer","type":8})");
        Settle();
    }
    void TearDown() override
    {
        // The session goes down first, while the queue and the box handler are still installed for
        // whatever it still hands on. The process-wide slots are then emptied so that the next
        // test starts without them.
        session.Shutdown();
        qxshared::SetMessageBoxHandler(nullptr);
        qxshared::SetUiMode(qxshared::UiModeNone);
        qxshared::MainThreadCall::DestroyInstance();
    }

    // As ToolIpcSession::Connect, but the main thread is pumped meanwhile:
    // the handshake hands work to it.
    bool ConnectOnMainThread()
    {
        // The promise is shared with the detached thread by value. If Pump gives up after kWait,
        // this function returns while InitIPC may still be running, and set_value then needs a
        // promise that has not died with this stack frame.
        auto result = std::make_shared<std::promise<bool>>();
        std::future<bool> done = result->get_future();
        const auto ipc = session.Ipc();
        const std::shared_ptr<qxhelper::ISettings> settings = session.Settings();
        // The port sits in the upper 16 bits and the lower half is 1: port 5000 (0x1388) gives
        // 0x13880001. The cast comes before the shift so that a port of 0x8000 or more is not
        // shifted into the sign bit of an int.
        const std::uint32_t portWord = (static_cast<std::uint32_t>(session.Service().Port()) << 16) | 1;
        std::thread([ipc, settings, portWord, result]
                    { result->set_value(ipc->InitIPC(portWord, 1, true, settings, 0)); })
            .detach();
        // The zero timeout only asks whether the result is there, so the pump is never held up.
        // get() is evaluated only after Pump succeeded; on a timeout it would block with nobody
        // pumping.
        if (!Pump([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }) || !done.get())
            return false;
        ipc->EnableCommandProcessing(true);
        return true;
    }

    // Runs what waits for the main thread and the front end.
    void PumpOnce()
    {
        // Looping on the count also runs calls that were queued by the calls just processed. A
        // call queued by a front-end job in RunAll stays for the next pump.
        while (mainThread->GetQueuedCallCount() > 0)
            mainThread->ProcessPendingCalls(0);
        root->frontend->RunAll();
    }
    bool Pump(const std::function<bool()>& condition)
    {
        // The work is run before the condition is tested, on each poll, so a condition that
        // depends on a queued call can come true within the same poll. The result is false when
        // kWait passes first.
        return qxpeers::WaitForCondition(
            [&]
            {
                mainThread->ProcessPendingCalls(2);
                root->frontend->RunAll();
                return condition();
            },
            kWait);
    }
    // Every request sent before has been handled and what it handed on has run.
    void Settle()
    {
        // The first answer shows that the request was handled, PumpOnce then runs what was queued
        // for the main thread, and the second answer comes behind anything that work has sent.
        for (int round = 0; round < 2; ++round)
        {
            // Static, so the ids go on across rounds and tests: the first is 0x7101, the next
            // 0x7102. An answer from an earlier round therefore cannot satisfy the wait for the
            // present one.
            static std::atomic<std::uint32_t> marker{0x7100};
            const std::string id = HexU32(++marker);
            session.Service().Send(13, 5, {{1, id}});
            ASSERT_TRUE(Pump(
                [&]
                {
                    return session.Service().Count([&](const DeviceServiceRecord& r)
                                                   { return IsFrame(1, 70)(r) && r.Param(1) == id; }) > 0;
                }))
                << session.Diagnostics();
            PumpOnce();
        }
    }
    void Control(const std::string& line) { session.Service().Control(line); }
    // Counts over the whole session, the connection included, so a test that repeats a request
    // compares with a count taken before it.
    std::size_t Count(int cls, int type) { return session.Service().Count(IsFrame(cls, type)); }
    DeviceServiceRecord Last(int cls, int type)
    {
        // Gives a default-made record when nothing matches, which is why the callers assert on
        // Count before they read it.
        DeviceServiceRecord last;
        for (const auto& record : session.Service().Records())
            if (IsFrame(cls, type)(record))
                last = record;
        return last;
    }
    // The request id of the last request the stand-in sent of this class and type.
    std::string LastSentId(int cls, int type)
    {
        std::string id;
        for (const auto& record : session.Service().Records())
            if (record.json["kind"].Str() == "sent" && record.json["class"].Int() == cls &&
                record.json["type"].Int() == type)
                id = record.Param(255);
        return id;
    }

    // Members are destroyed in reverse order, so the account handler goes first, then the session,
    // and only then the backend root, the boxes and the queue.
    boost::shared_ptr<qxshared::MainThreadCallPassive> mainThread;
    std::shared_ptr<qxgui::CQXMessageBoxHandlerGUI> boxes = std::make_shared<qxgui::CQXMessageBoxHandlerGUI>(
        qxgui::MessageBoxLinks{qxshared::MainThreadDispatcher::GetInstance(), {}});
    std::shared_ptr<qxconfigtooltest::FakeBackendRoot> root = std::make_shared<qxconfigtooltest::FakeBackendRoot>();
    qxpeers::ToolIpcSession session{qxpeers::MakeToolSettings()};
    std::shared_ptr<qxmodellocator::Detail::AccountInfoCommandHandler> accountInfo;
};

TEST_F(MessageBoxOverLink, ShowRequestsShowNothingGetNoAnswerAndCloseById)
{
    const std::size_t before = session.Service().Records().size();
    testing::internal::CaptureStdout();
    // Values under params are hex in little-endian byte order: 4e070000 in the next request is
    // 0x074e, text id 1870, and 05000000 is 5.
    Control(R"({"op":"msgbox_show","id":7,"caption":"C","text":"T","buttons":["A","B"],"modal":true})");
    // With a text-id label, a timer and remote input blocked (16 false still asks).
    Control(R"({"op":"msgbox_show","id":8,"text":"T2","params":{"24":"4e070000","10":"05000000","16":"00"}})");
    Settle();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // Nothing but the wake-up answers came back: no answer, no block request.
    const auto records = session.Service().Records();
    for (std::size_t i = before; i < records.size(); ++i)
        if (records[i].json["kind"].Str() == "frame")
        {
            EXPECT_TRUE(IsFrame(1, 70)(records[i]))
                << records[i].json["class"].Int() << "/" << records[i].json["type"].Int();
        }
    auto listed = boxes->GetMessageBoxes();
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ(7, listed[0]->GetId());
    EXPECT_EQ(L"T", listed[0]->GetText());
    EXPECT_EQ(qxshared::IMessageBox::SourceIpc, listed[0]->m_source);

    Control(R"({"op":"msgbox_close","id":7})");
    Control(R"({"op":"msgbox_close","id":9})");
    Settle();
    listed = boxes->GetMessageBoxes();
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ(8, listed[0]->GetId());
    EXPECT_EQ(0u, Count(1, 4));
}

TEST_F(MessageBoxOverLink, QuickAccessIsDeclinedOrNotAsked)
{
    // result is the 32-bit value expected in parameter 3 as little-endian hex, so 02000000 is 2
    // and 00000000 is 0. logged says whether the refusal must also leave a line in the log.
    struct Case
    {
        const char* what;
        const char* op;
        const char* result;
        bool logged;
    };
    const Case cases[] = {
        {"a request to confirm", R"({"op":"quick_access","caption":"Cap","text":"Txt","number9":5})", "02000000",
         false},
        {"no confirmation needed", R"({"op":"quick_access","p1":3,"caption":"Cap"})", "00000000", false},
        {"an inner command that does not parse", R"({"op":"quick_access","inner_hex":"0502ff"})", "02000000", true},
        {"no inner command", R"({"op":"quick_access"})", "02000000", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::size_t before = Count(1, 26);
        const std::size_t logged = session.Log().size();
        Control(c.op);
        Settle();
        ASSERT_EQ(before + 1, Count(1, 26)) << session.Diagnostics();
        const auto answer = Last(1, 26);
        EXPECT_EQ(LastSentId(1, 26), answer.Param(250));
        EXPECT_EQ(c.result, answer.Param(3));
        EXPECT_EQ(HexU32(4), answer.Param(253));
        EXPECT_FALSE(answer.Has(104));
        const bool hasLine = session.Log().substr(logged).find("declined a quick-access request") != std::string::npos;
        EXPECT_EQ(c.logged, hasLine);
    }
    EXPECT_EQ(0u, boxes->GetMessageBoxCount());
}

TEST_F(MessageBoxOverLink, NoticesAboutOtherBoxesAreTakenSilently)
{
    for (const char* op :
         {R"({"op":"msgbox_notice","class":1,"type":9})", R"({"op":"msgbox_notice","class":1,"type":67})",
          R"({"op":"msgbox_notice","class":1,"type":69})", R"({"op":"msgbox_notice","class":2,"type":20})"})
        Control(op);
    Settle();
    for (const auto& record : session.Service().Records())
        if (record.json["kind"].Str() == "frame")
        {
            const auto type = record.json["type"].Int();
            EXPECT_FALSE(record.json["class"].Int() == 1 && (type == 9 || type == 67 || type == 69));
            EXPECT_FALSE(record.json["class"].Int() == 2 && type == 20);
        }
    // Silence on the link would also fit a command that nobody took; the absent log line tells the
    // two apart.
    EXPECT_FALSE(session.LogContains("not handled")) << session.Log();
    EXPECT_EQ(0u, boxes->GetMessageBoxCount());
}

TEST_F(MessageBoxOverLink, AccountInfoIsAnsweredToAnnouncedPeersOnly)
{
    Control(R"({"op":"account_info","answer_to":8})");
    Settle();
    ASSERT_EQ(1u, Count(1, 37)) << session.Diagnostics();
    const auto answer = Last(1, 37);
    EXPECT_EQ(LastSentId(1, 37), answer.Param(250));
    EXPECT_EQ("00000000", answer.Param(2));
    EXPECT_EQ("0000", answer.Param(3));
    EXPECT_EQ("0000", answer.Param(4));
    EXPECT_EQ(HexU32(8), answer.Param(253));

    struct Case
    {
        const char* what;
        const char* op;
        const char* line;
    };
    // SetUp announced 8 but not 64, so 64 stands for an unknown process. 1048576 is 0x100000 and
    // 1048577 is 0x100001; both are refused as the tool's own, one as sender and one as
    // destination.
    const Case refused[] = {
        {"parameter 2 not 0", R"({"op":"account_info","answer_to":8,"p2":5})", nullptr},
        {"a sender nobody announced", R"({"op":"account_info","answer_to":8,"sender":64})", "not an announced peer"},
        {"no sender", R"({"op":"account_info","answer_to":8,"params":{"243":""}})", "not an announced peer"},
        {"the tool as sender", R"({"op":"account_info","answer_to":8,"sender":1048576})", "not an announced peer"},
        {"an answer to a process nobody announced", R"({"op":"account_info","answer_to":64})",
         "not all announced peers"},
        {"an answer to the tool itself", R"({"op":"account_info","answer_to":1048577})", "not all announced peers"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.what);
        const std::size_t logged = session.Log().size();
        Control(c.op);
        Settle();
        EXPECT_EQ(1u, Count(1, 37));
        if (c.line)
        {
            EXPECT_NE(std::string::npos, session.Log().substr(logged).find(c.line)) << session.Log().substr(logged);
        }
    }
}

TEST_F(MessageBoxOverLink, AccountQueryNeedsAProfileAndAnAnnouncedSender)
{
    // Logged in, with an id and a company but no profile yet. The three queries below lift one
    // obstacle at a time: no profile, then a profile but an unannounced sender, and at last both
    // in order.
    auto account = std::make_shared<qxhandlertest::ProfiledAccount>();
    account->id = 4711;
    account->company = std::make_shared<qxtestcompany::FullRightsCompany>(17);
    account->EmitLoginState(qxguibackend::Account::LoginState::LoggedIn);
    root->account = account;

    Control(R"({"op":"account_query","guid":"guid-1","marrock_id":9,"client_type":2,"correlation":68})");
    Settle();
    EXPECT_TRUE(session.LogContains("HandleAccountQueryCmd - no AccountProfile")) << session.Log();
    EXPECT_EQ(0u, Count(8, 16));

    // root->account points to the same object, so the handler sees the profile without the account
    // being installed again.
    account->profile = std::make_shared<qxtestprofile::FakeProfile>(L"Alice B");
    Control(R"({"op":"account_query","guid":"guid-1","marrock_id":9,"client_type":2,"correlation":68,"sender":64})");
    Settle();
    EXPECT_EQ(0u, Count(8, 16));
    EXPECT_TRUE(session.LogContains("which is not an announced peer")) << session.Log();

    Control(R"({"op":"account_query","guid":"guid-1","marrock_id":9,"client_type":2,"correlation":68,"sender":8})");
    Settle();
    ASSERT_EQ(1u, Count(8, 16)) << session.Diagnostics();
    const auto record = Last(8, 16);
    // The guid, marrock_id and correlation are repeated from the request, while the account id,
    // display name and company id come from the account set up above. client_type is not repeated:
    // the request says 2 and the answer says 1.
    const auto& decoded = record.json["decoded"];
    EXPECT_EQ(4711, decoded["account_id"].Int());
    EXPECT_EQ(9, decoded["marrock_id"].Int());
    EXPECT_EQ("guid-1", decoded["client_guid"].Str());
    EXPECT_EQ("Alice B", decoded["display_name"].Str());
    EXPECT_EQ(17, decoded["company_id"].Int());
    EXPECT_EQ(1, decoded["client_type"].Int());
    EXPECT_EQ(68, decoded["correlation"].Int());
    EXPECT_FALSE(decoded["has_250"].Bool());
    EXPECT_EQ(1, decoded["destination"].Int());
}

} // namespace
