// The computer entry with its two sides on two real threads: the user changes
// the computer from the GUI thread while the server's pushes apply on the
// backend thread. Run under ThreadSanitizer (label tsan), where any access to
// the backend copy from the GUI side, or to the GUI copy from the backend
// side, is reported.
#include "partnerlist/elements/PListComputer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/make_shared.hpp>

#include "foundation/version/Flavour.h"
#include "tests/support/PListFakes.h"
#include "tests/support/ThreadDispatcher.h"
#include "tests/support/WaitUntil.h"

namespace
{

using qxguibackend::ErrorCode;
using qxhelper::BCommand;
using qxpartnerlist::IPListComputer;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListConnectionData;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMarrockID;
using qxpartnerlist::Detail::PListComputer;
using qxpartnerlist::Detail::PListComputerData;
using qxpartnerlist::Detail::PListComputerDependecy;
using qxtestdispatch::ThreadDispatcher;

constexpr std::uint32_t kThreadsComputer = 5;
constexpr std::uint32_t kThreadsGroup = 31;
// Each round posts one step to the GUI thread and one to the backend thread. More rounds give the
// two sides more chances to overlap, and the expected number of answers grows with them.
constexpr int kRounds = 40;

// Answers every session command with success from a thread of its own, as the
// account side does.
class AnsweringSender : public qxpltest::FakePListCommandSender
{
public:
    explicit AnsweringSender(boost::shared_ptr<ThreadDispatcher> account) : m_account(std::move(account)) {}

    // Accepts each command and posts its answer to the account thread, so the caller returns
    // before the answer arrives. The error and timeout callbacks go unused, so an error counted in
    // the test comes from the entry and not from this sender.
    bool SendSessionBuddyCommand(BCommand&, const qxpartnerlist::Detail::SessionAnswerCallback& onAnswer,
                                 const qxpartnerlist::Detail::SessionErrorCallback&,
                                 const qxpartnerlist::Detail::SessionTimeoutCallback&) override
    {
        // onAnswer is captured by value because the reference is valid just for the duration of
        // the call, while the posted step runs later on another thread.
        m_account->Post([onAnswer]() { onAnswer(boost::make_shared<BCommand>(1), L""); });
        return true;
    }

private:
    const boost::shared_ptr<ThreadDispatcher> m_account;
};

// What the callbacks and signal handlers count; they hold it, not the test.
struct Counters
{
    // Atomic because the test thread reads these while the dispatcher threads still count.
    std::atomic<int> results{0};
    std::atomic<int> errors{0};
    std::atomic<int> signals{0};
    std::atomic<int> pushes{0};
};

class PListComputerThreadsTest : public ::testing::Test
{
protected:
    boost::shared_ptr<ThreadDispatcher> gui = boost::make_shared<ThreadDispatcher>();
    boost::shared_ptr<ThreadDispatcher> backend = boost::make_shared<ThreadDispatcher>();
    boost::shared_ptr<ThreadDispatcher> account = boost::make_shared<ThreadDispatcher>();
    std::shared_ptr<qxpltest::FakeAccountSession> session = std::make_shared<qxpltest::FakeAccountSession>();
    std::shared_ptr<qxpltest::FakeSessionData> data = std::make_shared<qxpltest::FakeSessionData>();
    // The sender is built from account, so account has to stay declared above it: members are
    // initialised in the order of declaration.
    std::shared_ptr<AnsweringSender> sender = std::make_shared<AnsweringSender>(account);
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();

    void SetUp() override { qxversion::SetFlavour(29); }

    // The threads end before anything the handlers reach goes away.
    void TearDown() override
    {
        gui->Stop();
        backend->Stop();
        account->Stop();
        // The flavour is reset after all three threads have stopped, since a step still running
        // could ask for it.
        qxversion::Detail::ResetFlavour();
    }

    boost::shared_ptr<PListComputer> Make()
    {
        data->accountId = 4711;
        data->sessionId = 99;
        data->encryption = qxpltest::MakeKeyRing();
        // Password and note are sealed with the key of the entry's group. Without this key those
        // changes could not succeed, and the test expects no errors at all.
        data->encryption->CreateGroupKey(kThreadsGroup);
        session->SetSessionData(data);
        const auto dependency = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
            gui, backend, session, nullptr, nullptr, nullptr,
            qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, nullptr, nullptr, nullptr, sender, true);
        // Comes after SetSessionData, so that the dependency picks up the ids and the key ring
        // filled in above.
        dependency->RefreshSessionData();
        return PListComputer::Create(boost::make_shared<PListComputerDependecy>(dependency, nullptr),
                                     PListComputerData(PListComputerID(kThreadsComputer), PListMarrockID(123456789),
                                                       PListGroupID(kThreadsGroup), L"start", {}, {}, {}, {}, 1, 0, 0, false,
                                                       {}));
    }

    IPListComputer::Callback Callback()
    {
        // The callback keeps the counters alive itself and does not capture the fixture, so it
        // stays valid however late it is answered.
        const auto c = counters;
        return boost::make_shared<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>(
            [c](qxguibackend::Success) { ++c->results; }, [c](const ErrorCode&) { ++c->errors; });
    }
};

TEST_F(PListComputerThreadsTest, ChangesFromTheGuiThreadWhilePushesApplyOnTheBackendThread)
{
    const auto computer = Make();
    const auto c = counters;
    // The handler reads the GUI copy on the GUI thread, as a view would,
    // decrypting included (the key ring is shared with the backend side).
    const boost::weak_ptr<PListComputer> weak = computer;
    computer->RegisterComputerChangedSlot(
        [c, weak](const boost::shared_ptr<IPListComputer>& changed, boost::logic::tribool)
        {
            if (changed->GetAlias().empty() && changed->GetPassword() == L"never")
                ++c->errors;
            ++c->signals;
        });

    // The test thread just posts. What touches the entry in this loop runs on the GUI or the
    // backend thread, the way the two sides use it in the program.
    for (int i = 0; i < kRounds; ++i)
    {
        const std::wstring text = L"round " + std::to_wstring(i);
        gui->Post(
            [this, computer, text, i]()
            {
                // Five changes per round, each with its own callback. The getters after them read
                // the GUI copy while earlier answers may still be applied on the backend side.
                computer->ChangeAliasAsync(text, Callback());
                computer->ChangePasswordAsync(text, Callback());
                computer->SetNoteAsync(text, Callback());
                computer->ChangeHadConnectionAsync(i % 2 == 0, Callback());
                PListConnectionData connection;
                connection.SetValue57(static_cast<std::uint32_t>(i));
                computer->ChangePListConnectionDataAsync(connection, Callback());
                (void)computer->GetAlias();
                (void)computer->GetConnectionData();
                (void)computer->GetNote();
            });
        backend->Post(
            [c, computer, text, i]()
            {
                // The push writes the alias that the GUI step of the same round also changes, and
                // the properties push does the same for the connection flag and value 57's
                // neighbours. Which one wins is left open; the test just requires that both copies
                // agree in the end.
                BCommand rename(13);
                rename.AddParamString(9, L"pushed " + text);
                computer->ApplyRenameBuddy(rename);
                BCommand properties(25);
                properties.AddParamValue(50, std::uint8_t(i % 2));
                properties.AddParamValue(68, static_cast<std::uint32_t>(i));
                computer->ApplyChangeBuddyProperties(properties);
                BCommand online(9);
                // Gives the states 2, 3 and 4 in turn, for example 4 for i = 2. The direct update
                // below then sets 3, so the online state keeps changing within a round.
                online.AddParamValue(25, static_cast<std::uint32_t>(2 + i % 3));
                computer->ApplyOnlineStateChange(online);
                computer->UpdateOnlineState(3u, static_cast<unsigned int>(i), boost::none, true);
                (void)computer->GetBackendPassword();
                ++c->pushes;
            });
    }

    // 5 changes in each of 40 rounds make 200 answers.
    constexpr int kOperations = 5 * kRounds;
    // Waits for results and errors together. A failed change then ends the wait as well and is
    // reported by the counts below, not as a timeout after 120 seconds.
    ASSERT_TRUE(testwait::WaitUntil([&] { return counters->results + counters->errors >= kOperations; },
                                    std::chrono::seconds(120)));
    // Answers alone are not enough: pushes and forwards may still be queued, and a comparison made
    // now could catch the GUI copy behind the backend copy.
    ASSERT_TRUE(testwait::WaitUntil(
        [&] { return counters->pushes == kRounds && backend->IsIdle() && account->IsIdle() && gui->IsIdle(); },
        std::chrono::seconds(60)));
    EXPECT_EQ(counters->results.load(), kOperations);
    EXPECT_EQ(counters->errors.load(), 0);

    // Both sides are quiet: the GUI copy is the backend copy's last snapshot.
    const auto same = std::make_shared<std::atomic<bool>>(false);
    // Tells that the comparison has run, since a false in same could also mean that it has not. It
    // is set after same, so a test thread that sees it also sees the outcome. Both are shared
    // because a failed wait leaves the test while the step may still be queued.
    const auto checked = std::make_shared<std::atomic<bool>>(false);
    const auto guiSide = gui;
    backend->Post(
        [same, checked, guiSide, computer]()
        {
            // Each copy is read on the thread it belongs to: the snapshot is taken here on the
            // backend thread and compared on the GUI thread. Reading both in one place would be
            // the very access this test is meant to catch.
            const PListComputerData snapshot = computer->GetBackendData();
            guiSide->Post(
                [same, checked, computer, snapshot]()
                {
                    *same = computer->GetGuiData() == snapshot;
                    *checked = true;
                });
        });
    ASSERT_TRUE(testwait::WaitUntil([&] { return checked->load(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(same->load());
    // One signal for each successful change would make 200. The pushes forward as well, so the
    // total has to be higher.
    EXPECT_GT(counters->signals.load(), kOperations);
}

} // namespace
