// The web console's configuration (feature 9): how a push becomes pages,
// the log-on path and format, and when the adapter says it is ready.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>

#include "WebConsoleFakes.h"
#include "account/web/ConsoleURLAdapter.h"
#include "foundation/threads/MainThreadCallPassive.h"
#include "tests/support/LogCapture.h"

using qxguibackend::ConsoleURLAdapter;
using namespace qxwebtest;

namespace
{

// Feeds a ConsoleURLAdapter hand-made pushes of feature 9 and checks the page URLs, log-on texts,
// readiness and ready callback that follow. A push takes two steps: the fake hub hands the records
// to the callback registered for the feature, and the work this posts takes effect when the manual
// io service is run. The ready callback also depends on the main-thread instance, so SetUp
// installs that before it creates the adapter, and TearDown destroys it. The malformed-list test
// builds further hubs and adapters for each case but shares the io service.
class ConsoleURLAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Created on the test's own thread, so callbacks caused there run without pumping; after a
        // push from another thread the test has to call ProcessPendingCalls.
        mainThread = boost::make_shared<qxshared::MainThreadCallPassive>();
        qxshared::MainThreadCall::SetInstance(mainThread);
        adapter = std::make_shared<ConsoleURLAdapter>(hub, io);
        // Feature 9 must be registered once this returns, because FakeHub::Push looks the feature
        // up with at() and throws when it is missing.
        adapter->Init();
    }
    void TearDown() override { qxshared::MainThreadCall::DestroyInstance(); }

    // Does both steps on the calling thread. A test that needs the state between them calls
    // hub->Push itself and runs the io service later.
    void Push(const std::map<std::uint32_t, std::string>& values)
    {
        hub->Push(9, values);
        io->RunAll();
    }

    boost::shared_ptr<qxshared::MainThreadCallPassive> mainThread;
    std::shared_ptr<FakeHub> hub = std::make_shared<FakeHub>();
    std::shared_ptr<ManualIOService> io = std::make_shared<ManualIOService>();
    std::shared_ptr<ConsoleURLAdapter> adapter;
};

TEST_F(ConsoleURLAdapterTest, BeforeAnyPushNothingIsReadyAndTheTextsAreTheDefaults)
{
    ASSERT_EQ(1u, hub->features.count(9)) << "feature 9 is registered";
    EXPECT_FALSE(adapter->IsReady());
    EXPECT_EQ(L"", adapter->GetPageUrl(L"Console_MainPage"));
    EXPECT_EQ(L"Account/LogOnWithToken?", adapter->GetLogOnPath());
    EXPECT_EQ(L"%1%user=%2%&token=%3%&tokenId=%4%&lng=%5%", adapter->GetLogOnQueryFormat());
}

TEST_F(ConsoleURLAdapterTest, APushFillsThePagesAndTheTexts)
{
    // An entry counts only with class 52, type 1 and a key: Other has type 2, Foreign has class 53
    // and one entry has an empty key. Three of the six remain, and two of them share
    // Console_MainPage, which leaves two pages.
    const std::string list = Prefixed(
        {PageEntry("Console_MainPage", "https://c.test/old"), PageEntry("Other", "https://c.test/other", 52, 2),
         PageEntry("Foreign", "https://c.test/foreign", 53, 1), PageEntry("", "https://c.test/nokey"),
         PageEntry("Console_Scripts", "https://c.test/skripte/\xc3\xbc"),
         PageEntry("Console_MainPage", "https://c.test/main")});
    // Value 1 carries the page list, 2 the log-on path and 3 the query format.
    Push({{1, list}, {3, "%1%u=%2%"}});

    EXPECT_TRUE(adapter->IsReady());
    EXPECT_EQ(L"https://c.test/main", adapter->GetPageUrl(L"Console_MainPage")) << "the later entry wins";
    EXPECT_EQ(L"https://c.test/skripte/\u00fc", adapter->GetPageUrl(L"Console_Scripts")) << "UTF-8 decoded";
    EXPECT_EQ(L"", adapter->GetPageUrl(L"Other"));
    EXPECT_EQ(L"", adapter->GetPageUrl(L"Foreign"));
    EXPECT_EQ(L"", adapter->GetPageUrl(L""));
    EXPECT_EQ(L"Account/LogOnWithToken?", adapter->GetLogOnPath()) << "value 2 absent";
    EXPECT_EQ(L"%1%u=%2%", adapter->GetLogOnQueryFormat());

    // The next push replaces the texts; without value 1 the pages stay.
    Push({{2, "Start?"}});
    EXPECT_EQ(L"Start?", adapter->GetLogOnPath());
    // Value 3 is absent from this push, so the format returns to its default instead of keeping
    // the one pushed before.
    EXPECT_EQ(L"%1%user=%2%&token=%3%&tokenId=%4%&lng=%5%", adapter->GetLogOnQueryFormat());
    EXPECT_EQ(L"https://c.test/main", adapter->GetPageUrl(L"Console_MainPage"));
}

TEST_F(ConsoleURLAdapterTest, AMalformedPageListKeepsTheOldPagesAndTheAdapterStillGetsReady)
{
    // Its URL differs from the old one, so a list applied only up to its broken part would show in
    // the checks below.
    const std::string good = PageEntry("Console_MainPage", "https://c.test/new");
    // Each entry follows a 4-byte little-endian length. The first case has three bytes of such a
    // length; the second announces 10 bytes and brings 2. Literals with zero bytes are given their
    // size, since the string would otherwise end at the first zero.
    const struct
    {
        const char* what;
        std::string list;
    } cases[] = {
        {"length cut off", std::string("\x03\x00\x00", 3)},
        {"entry runs past the end", std::string("\x0a\x00\x00\x00\x01\x02", 6)},
        {"entry is no command", Prefixed({"zz"})},
        {"a good entry, then a broken length", Prefixed({good}) + std::string("\x01\x00", 2)},
        {"a good entry, then no command", Prefixed({good, std::string(1, '\x07')})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new capture for each case: the two messages expected at the end are one for each
        // adapter that gets the bad list.
        qxtestlog::LogCapture log;

        // After a good push: the pages of that push stay.
        auto configured = std::make_shared<FakeHub>();
        auto before = std::make_shared<ConsoleURLAdapter>(configured, io);
        before->Init();
        configured->Push(9, {{1, PageList({{"Console_MainPage", "https://c.test/old"}})}});
        io->RunAll();
        EXPECT_NO_THROW(configured->Push(9, {{1, c.list}}));
        EXPECT_NO_THROW(io->RunAll());
        EXPECT_EQ(L"https://c.test/old", before->GetPageUrl(L"Console_MainPage"));

        // As the first push: the adapter still gets ready, applies the texts
        // and runs the waiting callback.
        auto fresh = std::make_shared<FakeHub>();
        auto never = std::make_shared<ConsoleURLAdapter>(fresh, io);
        never->Init();
        int ran = 0;
        never->SetReadyCallback([&ran] { ++ran; });
        fresh->Push(9, {{1, c.list}, {2, "After?"}});
        EXPECT_NO_THROW(io->RunAll());
        EXPECT_TRUE(never->IsReady());
        EXPECT_EQ(1, ran);
        EXPECT_EQ(L"After?", never->GetLogOnPath());
        EXPECT_EQ(L"", never->GetPageUrl(L"Console_MainPage"));
        EXPECT_EQ(2u, log.Count("ConsoleURLAdapter: malformed console page list")) << log.Since();
    }
}

TEST_F(ConsoleURLAdapterTest, ABrokenPushAfterAGoodOneLeavesThePagesOfTheGoodOne)
{
    Push({{1, PageList({{"Console_MainPage", "https://c.test/old"}, {"Console_Scripts", "https://c.test/s"}})}});
    // The single byte after the valid entry is the start of an incomplete length. Checking both
    // pages shows that the new entry did not replace the main page and that the scripts page,
    // missing from this list, was not dropped.
    Push({{1, Prefixed({PageEntry("Console_MainPage", "https://c.test/new")}) + "\x05"}});
    EXPECT_EQ(L"https://c.test/old", adapter->GetPageUrl(L"Console_MainPage"));
    EXPECT_EQ(L"https://c.test/s", adapter->GetPageUrl(L"Console_Scripts"));
    // An empty list is a valid list without pages.
    Push({{1, ""}});
    // A push without value 1 keeps the pages, but an empty value 1 clears them.
    EXPECT_EQ(L"", adapter->GetPageUrl(L"Console_MainPage"));
}

TEST_F(ConsoleURLAdapterTest, OnlyTheLastWaitingCallbackRunsOnceAndALateOneRunsAtOnce)
{
    int first = 0;
    int second = 0;
    adapter->SetReadyCallback([&first] { ++first; });
    // There is one place for a waiting callback, so this replaces the first, which is never run.
    adapter->SetReadyCallback([&second] { ++second; });
    Push({{1, PageList({})}});
    EXPECT_EQ(0, first);
    EXPECT_EQ(1, second);
    Push({{1, PageList({})}});
    EXPECT_EQ(1, second) << "taken out when it ran";

    int late = 0;
    // The adapter is ready already, so the callback runs inside this call, with no push or queue
    // involved.
    adapter->SetReadyCallback([&late] { ++late; });
    EXPECT_EQ(1, late);
}

TEST_F(ConsoleURLAdapterTest, TheCallbackOfAPushMadeOnAnotherThreadRunsOnTheMainThread)
{
    int ran = 0;
    adapter->SetReadyCallback([&ran] { ++ran; });
    // The io work runs on this thread too, not just the push. The join comes before any check
    // because the fakes and the counter have no locks.
    std::thread pusher([this] { Push({{1, PageList({})}}); });
    pusher.join();
    EXPECT_TRUE(adapter->IsReady());
    EXPECT_EQ(0, ran) << "queued for the main thread";
    mainThread->ProcessPendingCalls(1000);
    EXPECT_EQ(1, ran);
}

TEST_F(ConsoleURLAdapterTest, AGoneAdapterIgnoresLaterPushes)
{
    int ran = 0;
    adapter->SetReadyCallback([&ran] { ++ran; });
    // Not the fixture's Push: the posted work has to be still queued when the adapter goes.
    hub->Push(9, {{1, PageList({})}});
    adapter.reset();
    // The one queued handler still runs after the reset. Had it kept the adapter alive, the ready
    // callback would have run and the count below would be 1.
    EXPECT_EQ(1, io->RunAll());
    EXPECT_EQ(0, ran);
}

} // namespace
