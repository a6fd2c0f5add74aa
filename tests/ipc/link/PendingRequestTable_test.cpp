// The pending-request table: each entry leaves exactly once, whatever races
// for it; deadlines fall due in order on one timer; outcomes run outside the
// lock or on a dispatcher.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/threads/AsioDeadlineTimerFactory.h"
#include "ipc/link/PendingRequestTable.h"
#include "tests/support/LineLog.h"
#include "tests/support/ManualDeadlineTimer.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/WaitUntil.h"

using qxinterprocessbase::PendingRequestTable;
namespace pt = boost::posix_time;

namespace
{

// The entry: its name, and a hook that runs when the last copy of it dies.
struct PendingTestEntry
{
    std::string name;
    std::shared_ptr<void> onDeath;
};

using PendingTestTable = PendingRequestTable<int, PendingTestEntry>;

// Every outcome as "<outcome> <name>", in the order they ran.
class PendingOutcomes : public testsupport::LineLog
{
public:
    PendingTestTable::EntryAction Resolved()
    {
        return [this](PendingTestEntry& entry) { Add("answer " + entry.name); };
    }
    PendingTestTable::BatchAction Batch(const std::string& outcome)
    {
        return [this, outcome](PendingTestTable::Taken& taken)
        {
            for (auto& item : taken)
                Add(outcome + " " + item.second.name);
        };
    }
};

using PendingLines = std::vector<std::string>;

class PendingRequestTableTest : public ::testing::Test
{
protected:
    PendingTestTable::Options Options(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher = {})
    {
        return {m_timers, m_outcomes.Batch("timeout"), std::move(dispatcher)};
    }
    PendingLines At(long seconds)
    {
        m_timers->AdvanceTo(m_start + pt::seconds(seconds));
        return m_outcomes.Take();
    }

    std::shared_ptr<qxtesttimer::ManualDeadlineTimerFactory> m_timers =
        std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>();
    pt::ptime m_start = m_timers->Now();
    PendingOutcomes m_outcomes;
};

} // namespace

TEST_F(PendingRequestTableTest, EachWayOutEndsTheEntryOnce)
{
    struct Case
    {
        const char* what;
        std::function<void(PendingTestTable&, PendingOutcomes&)> resolve;
        PendingLines expected; // by the resolution and the deadline after it
    };
    const Case cases[] = {
        {"answer",
         [](PendingTestTable& t, PendingOutcomes& o) { EXPECT_TRUE(t.Resolve(1, o.Resolved())); },
         {"answer one"}},
        {"failure of its own",
         [](PendingTestTable& t, PendingOutcomes& o)
         { EXPECT_EQ(t.FailWhere([](int key, const PendingTestEntry&) { return key == 1; }, o.Batch("failed")), 1u); },
         {"failed one"}},
        {"failure of all",
         [](PendingTestTable& t, PendingOutcomes& o) { t.FailWhere({}, o.Batch("failed")); },
         {"failed one"}},
        {"dispose", [](PendingTestTable& t, PendingOutcomes& o) { t.Dispose(o.Batch("disposed")); }, {"disposed one"}},
        {"clear", [](PendingTestTable& t, PendingOutcomes&) { t.Clear(); }, {}},
        {"time-out", [](PendingTestTable&, PendingOutcomes&) {}, {"timeout one"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PendingTestTable table(Options());
        m_start = m_timers->Now();
        ASSERT_TRUE(table.Register(1, {"one", nullptr}, pt::seconds(5)));
        c.resolve(table, m_outcomes);
        EXPECT_EQ(At(5), c.expected);
        // Whatever came first, nothing else reaches the entry any more.
        EXPECT_FALSE(table.Resolve(1, m_outcomes.Resolved()));
        EXPECT_EQ(table.FailWhere({}, m_outcomes.Batch("failed")), 0u);
        table.Dispose(m_outcomes.Batch("disposed"));
        EXPECT_EQ(At(10), PendingLines{});
        EXPECT_EQ(table.Size(), 0u);
        EXPECT_EQ(m_timers->PendingWaits(), 0u) << "an empty table holds no wait";
    }
}

TEST_F(PendingRequestTableTest, DeadlinesFallDueInOrderOnOneTimer)
{
    PendingTestTable table(Options());
    table.Register(1, {"late", nullptr}, pt::seconds(30));
    table.Register(2, {"early", nullptr}, pt::seconds(10));
    table.Register(3, {"never", nullptr}); // no time-out
    table.Register(4, {"early too", nullptr}, pt::seconds(10));
    table.Register(5, {"answered", nullptr}, pt::seconds(1));
    EXPECT_EQ(m_timers->PendingWaits(), 1u);
    EXPECT_EQ(m_timers->NextExpiry(), m_start + pt::seconds(1));
    table.Resolve(5, m_outcomes.Resolved());
    EXPECT_EQ(m_outcomes.Take(), PendingLines{"answer answered"});

    EXPECT_EQ(At(9), PendingLines{}) << "the wait for a resolved entry finds nothing due";
    EXPECT_EQ(m_timers->NextExpiry(), m_start + pt::seconds(10));
    EXPECT_EQ(At(10), (PendingLines{"timeout early", "timeout early too"})) << "equal deadlines: registration order";
    EXPECT_EQ(At(29), PendingLines{});
    EXPECT_EQ(At(30), PendingLines{"timeout late"});
    EXPECT_EQ(m_timers->PendingWaits(), 0u);
    EXPECT_EQ(table.Size(), 1u);

    // A re-registration moves the deadline; the replaced entry goes uncalled.
    table.Register(6, {"first", nullptr}, pt::seconds(5));
    table.Register(6, {"second", nullptr}, pt::seconds(20));
    EXPECT_EQ(At(40), PendingLines{});
    EXPECT_EQ(At(50), PendingLines{"timeout second"});
}

TEST_F(PendingRequestTableTest, OutcomesAndDroppedEntriesRunOutsideTheLock)
{
    // Each outcome registers again and each dying entry reads the table:
    // both would deadlock if the table still held its lock.
    std::shared_ptr<PendingTestTable> table;
    auto again = [&table](PendingTestTable::Taken& taken)
    {
        for (auto& item : taken)
            table->Register(item.first + 100, {"again", nullptr});
    };
    table = std::make_shared<PendingTestTable>(PendingTestTable::Options{m_timers, again, {}});
    table->Register(1, {"resolved", nullptr});
    table->Register(2, {"failed", nullptr});
    table->Register(3, {"timed out", nullptr}, pt::seconds(1));
    EXPECT_TRUE(table->Resolve(1, [&](PendingTestEntry&) { table->Register(101, {"again", nullptr}); }));
    table->FailWhere([](int key, const PendingTestEntry&) { return key == 2; }, again);
    At(1);
    for (int key : {101, 102, 103})
        EXPECT_TRUE(table->Resolve(key, [](PendingTestEntry&) {})) << key;

    std::vector<std::string> seen;
    auto dying = [&seen, &table](const std::string& name)
    {
        return std::shared_ptr<void>(nullptr, [&seen, &table, name](void*)
                                     { seen.push_back(name + " " + std::to_string(table->Size())); });
    };
    table->Register(4, {"replaced", dying("replaced")});
    table->Register(4, {"replacing", nullptr});
    table->Register(5, {"cleared", dying("cleared")});
    table->Clear();
    table->Register(6, {"disposed", nullptr});
    table->Dispose(again); // a registration from inside is refused, not a deadlock
    EXPECT_EQ(table->Size(), 0u);
    EXPECT_EQ(seen, (std::vector<std::string>{"replaced 1", "cleared 0"}));
}

TEST_F(PendingRequestTableTest, WithADispatcherOutcomesArePostedAndAClearSkipsThem)
{
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    PendingTestTable table(Options(dispatcher));
    table.Register(1, {"one", nullptr}, pt::seconds(5));
    table.Register(2, {"two", nullptr}, pt::seconds(5));
    table.Register(3, {"three", nullptr}, pt::seconds(1));
    table.Resolve(1, m_outcomes.Resolved());
    EXPECT_EQ(At(1), PendingLines{}) << "nothing runs on the resolving thread";
    EXPECT_EQ(dispatcher->RunAll(), 2);
    EXPECT_EQ(m_outcomes.Take(), (PendingLines{"answer one", "timeout three"}));

    // Resolved, then cleared before the dispatcher ran: it never runs.
    table.Resolve(2, m_outcomes.Resolved());
    table.Register(4, {"four", nullptr}, pt::seconds(1));
    table.Clear();
    EXPECT_EQ(dispatcher->RunAll(), 1);
    EXPECT_EQ(At(60), PendingLines{});

    // After the clear the table works as before.
    table.Register(5, {"five", nullptr});
    table.Dispose(m_outcomes.Batch("disposed"));
    dispatcher->RunAll();
    EXPECT_EQ(m_outcomes.Take(), PendingLines{"disposed five"});
}

TEST_F(PendingRequestTableTest, DisposedRefusesAndNewKeysPassOverPendingOnes)
{
    PendingTestTable table(Options());
    int last = 0;
    auto next = [&last](const auto& isPending)
    {
        do
            ++last;
        while (isPending(last));
        return last;
    };
    table.Register(2, {"two", nullptr});
    EXPECT_EQ(table.RegisterNew(next, {"a", nullptr}), std::make_pair(1, true));
    EXPECT_EQ(table.RegisterNew(next, {"b", nullptr}), std::make_pair(3, true));

    table.Dispose(m_outcomes.Batch("disposed"));
    EXPECT_EQ(m_outcomes.Take(), (PendingLines{"disposed a", "disposed two", "disposed b"})) << "key order";
    PendingTestEntry refused{"refused", nullptr};
    EXPECT_FALSE(table.Register(7, std::move(refused), pt::seconds(1)));
    EXPECT_EQ(refused.name, "refused") << "a refused entry stays the caller's";
    EXPECT_FALSE(table.RegisterNew(next, {"c", nullptr}).second);
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(m_timers->PendingWaits(), 0u);
}

TEST_F(PendingRequestTableTest, NoTimerFactoryMeansNoTimeOut)
{
    PendingTestTable table(PendingTestTable::Options{nullptr, m_outcomes.Batch("timeout"), {}});
    table.Register(1, {"one", nullptr}, pt::seconds(1));
    EXPECT_EQ(At(60), PendingLines{});
    EXPECT_TRUE(table.Resolve(1, m_outcomes.Resolved()));
}

// Answers, time-outs on the io service's threads, failures and a final
// dispose race for the same entries: each gets exactly one outcome.
TEST(PendingRequestTableRace, EachEntryGetsExactlyOneOutcome)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 400;
    constexpr int kCount = kThreads * kPerThread;
    std::vector<std::atomic<int>> outcomes(kCount);
    auto count = [&outcomes](PendingTestTable::Taken& taken)
    {
        for (auto& item : taken)
            ++outcomes[static_cast<std::size_t>(item.first)];
    };
    PendingTestTable table(
        PendingTestTable::Options{std::make_shared<qxhelper::AsioDeadlineTimerFactory>(), count, {}});

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kPerThread; ++i)
                {
                    const int key = t * kPerThread + i;
                    // Every fourth has no deadline and waits for the dispose.
                    const pt::time_duration timeout = i % 4 == 3 ? pt::time_duration() : pt::milliseconds(i % 7);
                    table.Register(key, {"", nullptr}, timeout);
                    // The previous one may be another thread's, or already out.
                    const int target = key > 0 ? key - 1 : key;
                    if (i % 3 == 0)
                        table.Resolve(target, [&outcomes, target](PendingTestEntry&)
                                      { ++outcomes[static_cast<std::size_t>(target)]; });
                    if (i % 50 == 0)
                        table.FailWhere([t](int k, const PendingTestEntry&) { return k % kThreads == t; }, count);
                }
            });
    for (auto& worker : workers)
        worker.join();
    // Let the short deadlines fall due, then dispose what is left.
    testwait::WaitUntil([&] { return table.Size() <= static_cast<std::size_t>(kCount / 4); });
    table.Dispose(count);
    EXPECT_EQ(table.Size(), 0u);
    // A time-out taken out just before the dispose may still be calling its
    // action on the timer's thread. Every entry has left the table, so once
    // each has its outcome no second one can follow.
    testwait::WaitUntil(
        [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o.load() != 0; }); });
    for (int key = 0; key < kCount; ++key)
        ASSERT_EQ(outcomes[static_cast<std::size_t>(key)].load(), 1) << "entry " << key;
}
