// Answer callbacks: each is called exactly once - answer, time-out, failure or
// dispose - and always outside the registry's lock, so a callback may send
// again with a callback of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/make_shared.hpp>

#include "foundation/threads/AsioDeadlineTimerFactory.h"
#include "ipc/link/AnswerCallbackRegistry.h"

using namespace qxinterprocessbase;
using qxclientbase::BCommandCallback;

namespace
{

// Collects the outcomes handed to the callbacks it makes.
class RegistryOutcomes
{
public:
    // The id only labels the results here; the registry gets its own through Register, and the
    // tests pass the same number to both. The callback keeps a pointer to this object, which must
    // therefore outlive it.
    AnswerCallbackRegistry::CallbackPtr Make(std::uint32_t id, std::uint32_t destination)
    {
        return boost::make_shared<BCommandCallback>(
            [this, id](const qxhelper::BCommand& answer, BCommandCallback::CallbackResult result) {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Appended, not overwritten, so that a callback called twice shows up as two
                // results.
                m_results[id].push_back(result);
                m_answerTypes[id] = answer.GetCommandType();
                m_changed.notify_all();
            },
            destination);
    }
    // Returns a copy made under the lock. An id without a result gives an empty vector, which the
    // tests read as "not called".
    std::vector<int> Of(std::uint32_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results[id];
    }
    std::uint8_t AnswerType(std::uint32_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answerTypes[id];
    }
    // Returns false when the time runs out. The condition is checked before waiting, so a result
    // that came in earlier is not missed.
    bool WaitFor(std::uint32_t id, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return !m_results[id].empty(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint32_t, std::vector<int>> m_results;
    std::map<std::uint32_t, std::uint8_t> m_answerTypes;
};

std::shared_ptr<AnswerCallbackRegistry> MakeRegistry()
{
    return std::make_shared<AnswerCallbackRegistry>(std::make_shared<qxhelper::AsioDeadlineTimerFactory>());
}

constexpr std::uint8_t Kind = AnswerCallbackRegistry::LinkKind;

} // namespace

TEST(AnswerCallbackRegistry, AnswerIsDeliveredOnce)
{
    auto registry = MakeRegistry();
    RegistryOutcomes outcomes;
    registry->Register(Kind, 11, outcomes.Make(11, 1), 0);
    // Kind and id together form the key, so a mismatch in either one must leave the callback
    // waiting.
    EXPECT_FALSE(registry->Deliver(Kind, 12, qxhelper::BCommand(5)));
    EXPECT_FALSE(registry->Deliver(1, 11, qxhelper::BCommand(5))) << "another kind is another key";
    EXPECT_TRUE(registry->Deliver(Kind, 11, qxhelper::BCommand(5)));
    // The second answer has type 6, so it would replace the recorded 5 if it were delivered.
    EXPECT_FALSE(registry->Deliver(Kind, 11, qxhelper::BCommand(6)));
    EXPECT_EQ(outcomes.Of(11), std::vector<int>{BCommandCallback::ResultAnswer});
    EXPECT_EQ(outcomes.AnswerType(11), 5);
}

TEST(AnswerCallbackRegistry, TimeOutFailsWithResultOne)
{
    auto registry = MakeRegistry();
    RegistryOutcomes outcomes;
    // Taken before Register, so that the measured time covers the whole time-out.
    const auto start = std::chrono::steady_clock::now();
    registry->Register(Kind, 21, outcomes.Make(21, 1), 1);
    ASSERT_TRUE(outcomes.WaitFor(21, std::chrono::seconds(30)));
    // The time-out is one second; the 10 ms below that allow for timer and clock granularity. The
    // 30 seconds above are only a limit for a slow machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
    EXPECT_EQ(outcomes.Of(21), std::vector<int>{BCommandCallback::ResultTimeout});
    // The entry left with its time-out: a late answer finds nobody.
    EXPECT_FALSE(registry->Deliver(Kind, 21, qxhelper::BCommand(5)));
    EXPECT_EQ(registry->GetPendingCount(), 0u);
}

TEST(AnswerCallbackRegistry, ReplacedCallbackIsDroppedUncalled)
{
    auto registry = MakeRegistry();
    // Separate collectors, because both callbacks use id 31 and their results would otherwise land
    // in one list.
    RegistryOutcomes first;
    RegistryOutcomes second;
    registry->Register(Kind, 31, first.Make(31, 1), 1);
    registry->Register(Kind, 31, second.Make(31, 1), 0);
    EXPECT_TRUE(registry->Deliver(Kind, 31, qxhelper::BCommand(5)));
    EXPECT_TRUE(first.Of(31).empty());
    EXPECT_EQ(second.Of(31), std::vector<int>{BCommandCallback::ResultAnswer});
}

// Destinations are bit masks, and one departed process is enough to fail a callback. With 0x1
// leaving, 0x1 and 0x5 share that bit and fail, while 0x8 does not and can still be answered.
TEST(AnswerCallbackRegistry, DepartedProcessFailsOnlyItsCallbacks)
{
    auto registry = MakeRegistry();
    RegistryOutcomes outcomes;
    registry->Register(Kind, 41, outcomes.Make(41, 0x1), 0);
    registry->Register(Kind, 42, outcomes.Make(42, 0x4 | 0x1), 0); // other destination still running
    registry->Register(Kind, 43, outcomes.Make(43, 0x8), 0);
    registry->FailForProcess(Kind, 0x1);
    EXPECT_EQ(outcomes.Of(41), std::vector<int>{BCommandCallback::ResultFailed});
    EXPECT_EQ(outcomes.Of(42), std::vector<int>{BCommandCallback::ResultFailed});
    EXPECT_TRUE(outcomes.Of(43).empty());
    EXPECT_TRUE(registry->Deliver(Kind, 43, qxhelper::BCommand(5)));
}

TEST(AnswerCallbackRegistry, DisposeFailsAllAndEveryLaterRegistration)
{
    auto registry = MakeRegistry();
    RegistryOutcomes outcomes;
    registry->Register(Kind, 51, outcomes.Make(51, 1), 0);
    // Still has a time-out running: Dispose must end it at once with a failure and not leave it to
    // the timer.
    registry->Register(Kind, 52, outcomes.Make(52, 1), 5);
    registry->Dispose();
    EXPECT_EQ(outcomes.Of(51), std::vector<int>{BCommandCallback::ResultFailed});
    EXPECT_EQ(outcomes.Of(52), std::vector<int>{BCommandCallback::ResultFailed});
    // After Dispose, Register calls the callback itself before it returns and keeps no entry, so a
    // late sender is not left waiting.
    registry->Register(Kind, 53, outcomes.Make(53, 1), 0);
    EXPECT_EQ(outcomes.Of(53), std::vector<int>{BCommandCallback::ResultFailed});
    EXPECT_EQ(registry->GetPendingCount(), 0u);
}

TEST(AnswerCallbackRegistry, CallbackMayRegisterAgainFromEveryOutcome)
{
    // A callback that sends again with a callback re-enters Register; run on
    // the thread that resolves it, it must not find the registry locked.
    struct Case
    {
        const char* what;
        std::function<void(AnswerCallbackRegistry&)> resolve;
        // -1 means that the inner callback has not been called and still waits.
        int expectedSecond; // outcome of the callback registered from inside
    };
    // The inner callback has destination 2 and the departing process is 1, so that row must not
    // fail it too. After Dispose it cannot stay registered and fails as well.
    const std::vector<Case> cases = {
        {"answer", [](AnswerCallbackRegistry& r) { r.Deliver(Kind, 61, qxhelper::BCommand(5)); }, -1},
        {"process left", [](AnswerCallbackRegistry& r) { r.FailForProcess(Kind, 1); }, -1},
        {"dispose", [](AnswerCallbackRegistry& r) { r.Dispose(); }, BCommandCallback::ResultFailed},
    };
    for (const Case& c : cases)
    {
        auto registry = MakeRegistry();
        RegistryOutcomes outcomes;
        auto inner = outcomes.Make(62, 2);
        auto outer = boost::make_shared<BCommandCallback>(
            [&](const qxhelper::BCommand&, BCommandCallback::CallbackResult) {
                registry->Register(Kind, 62, inner, 0);
            },
            1);
        registry->Register(Kind, 61, outer, 0);
        // Runs the outer callback on this thread before returning, so the result can be read
        // without waiting.
        c.resolve(*registry);
        const auto second = outcomes.Of(62);
        if (c.expectedSecond < 0)
        {
            EXPECT_TRUE(second.empty()) << c.what;
            // The one entry left is the inner callback; the outer one was removed when it was
            // resolved.
            EXPECT_EQ(registry->GetPendingCount(), 1u) << c.what;
        }
        else
        {
            EXPECT_EQ(second, std::vector<int>{c.expectedSecond}) << c.what;
        }
    }
}
