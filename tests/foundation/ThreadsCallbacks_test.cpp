/*
 * Tests how callbacks are delivered safely when their owner, dispatcher or manager may already be
 * gone. A wrapper checks its trackee, then posts the call to a dispatcher that the test runs by
 * hand, so the state between posting and running can be examined. The weak function binding is
 * tried through a signal and through copies of a closure. The invoke manager starts a batch of
 * asynchronous calls and reports once when all are answered; its tests answer late, early,
 * repeatedly and from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/signals2/signal.hpp>

#include "ThreadsTestSupport.h"
#include "foundation/threads/CallbackInvokeManager.h"
#include "foundation/threads/CallbackWrapper.h"
#include "foundation/threads/WeakFnAndPtr.h"

namespace qxguibackend
{
// Stands in for the account backend's error value, which the manager only
// passes through.
class ErrorCode
{
public:
    int id = 0;
};
} // namespace qxguibackend

using qxclientbase::CallbackWrapper;
using qxguibackend::CallbackInvokeManager;
using qxthreadstest::LogCapture;
using qxthreadstest::ManualDispatcher;
namespace Behaviour = qxclientbase::CallbackWrapperBehaviour;

namespace
{
// Both prefixes contain the context in its frame, so they match just the wrappers that were
// created with the context "Req".
const char* const CallWhere = "CallbackWrapperBehaviour::Default::Call: [Context: Req] ";
const char* const DestructorWhere = "CallbackWrapperBehaviour::MandatoryOneShot::OnDestructor: [Context: Req] ";

struct Owner
{
    int calls = 0;
    std::string last;
    // The prefix is bound beforehand and the value comes from the caller, so "v=" and 1 leave
    // "v=1" in last.
    void OnValue(const std::string& prefix, int value)
    {
        ++calls;
        last = prefix + std::to_string(value);
    }
};
} // namespace

TEST(ThreadsCallbackWrapper, FactoryRefusesAnEmptyCallback)
{
    LogCapture log;
    auto dispatcher = boost::make_shared<ManualDispatcher>();
    auto trackee = boost::make_shared<int>(0);
    // The braces pass an empty callback. The factory answers with an empty wrapper and a log
    // entry, so callers have to test the result before using it.
    auto wrapper = CallbackWrapper<Behaviour::MandatoryOneShot, int>::Factory(dispatcher, trackee, {}, L"GetKey");
    EXPECT_FALSE(wrapper);
    EXPECT_EQ(log.Count(300, "CallbackWrapper::Factory: [Context: GetKey] Invalid Parameters"), 1);
}

TEST(ThreadsCallbackWrapper, MandatoryOneShotRunsOnceOnItsDispatcher)
{
    LogCapture log;
    auto dispatcher = boost::make_shared<ManualDispatcher>();
    auto trackee = boost::make_shared<int>(0);
    std::vector<std::string> got;
    auto wrapper = CallbackWrapper<Behaviour::MandatoryOneShot, const std::string&, int>::Factory(
        dispatcher, trackee, [&](const std::string& text, int value) { got.push_back(text + std::to_string(value)); },
        L"Req");
    ASSERT_TRUE(wrapper);

    std::string argument = "answer";
    // The argument is changed after this call but before the dispatcher runs, so "answer1" at the
    // end can come only from a copy taken here.
    wrapper->Call(argument, 1);
    argument = "changed";
    EXPECT_TRUE(got.empty()) << "the callback runs on the dispatcher, not inside Call";
    // A one-shot wrapper gives up its callback when the call is posted, not when it runs;
    // otherwise a second call made in between would be posted too.
    EXPECT_FALSE(wrapper->HasCallback());

    // A second answer finds no callback.
    wrapper->Call(std::string("again"), 2);
    EXPECT_EQ(log.Count(300, std::string(CallWhere) + "cb is null"), 1);

    // One call ran although Call was used twice: the second found no callback and posted nothing.
    EXPECT_EQ(dispatcher->RunAll(), 1);
    EXPECT_EQ(got, (std::vector<std::string>{"answer1"})) << "the arguments were copied at the call";

    wrapper.reset();
    // Destroying the wrapper after a call must not produce the report that the next test provokes.
    EXPECT_EQ(log.CountAny("callback was not called"), 0);
}

TEST(ThreadsCallbackWrapper, MandatoryOneShotDroppedUncalledIsReported)
{
    struct Case
    {
        bool trackeeAlive;
        // Losing the answer is logged at 200 while the trackee lives, and at 100 when nobody is
        // left to wait for it.
        int level;
        const char* text;
    };
    const Case cases[] = {
        {true, 200, "callback was not called and trackee still exists"},
        {false, 100, "trackee expired, callback was not called"},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        auto dispatcher = boost::make_shared<ManualDispatcher>();
        auto trackee = boost::make_shared<int>(0);
        auto wrapper =
            CallbackWrapper<Behaviour::MandatoryOneShot, int>::Factory(dispatcher, trackee, [](int) {}, L"Req");
        // Has to happen before the wrapper is destroyed, because the destructor looks at the
        // trackee to choose between the two messages.
        if (!c.trackeeAlive)
            trackee.reset();
        wrapper.reset();
        EXPECT_EQ(log.Count(c.level, std::string(DestructorWhere) + c.text), 1) << c.text;
        // Counts at any level, so a second report under the other level would fail here.
        EXPECT_EQ(log.CountAny("OnDestructor"), 1);
    }
}

TEST(ThreadsCallbackWrapper, GoneTrackeeOrDispatcherDropsTheCall)
{
    // A one-shot wrapper whose trackee died resets its callback on the call.
    {
        LogCapture log;
        auto dispatcher = boost::make_shared<ManualDispatcher>();
        auto trackee = boost::make_shared<int>(0);
        int ran = 0;
        auto wrapper = CallbackWrapper<Behaviour::OneShot, int>::Factory(dispatcher, trackee, [&](int) { ++ran; },
                                                                          L"Req");
        // This was the last strong reference: the wrapper watches the trackee but does not keep it
        // alive.
        trackee.reset();
        wrapper->Call(1);
        // The callback is dropped without having run, which also frees whatever it captured.
        EXPECT_FALSE(wrapper->HasCallback());
        EXPECT_EQ(log.Count(70, std::string(CallWhere) + "trackee expired, resetting callback"), 1);
        wrapper->Call(2);
        // The second call finds trackee and callback both gone and logs a different text, so the
        // two situations can be told apart.
        EXPECT_EQ(log.Count(70, std::string(CallWhere) + "trackee expired, callback already reset"), 1);
        EXPECT_EQ(dispatcher->RunAll(), 0);
        EXPECT_EQ(ran, 0);
    }
    // The dispatcher is gone: logged, and the callback stays for a later call.
    {
        LogCapture log;
        auto dispatcher = boost::make_shared<ManualDispatcher>();
        auto trackee = boost::make_shared<int>(0);
        auto wrapper =
            CallbackWrapper<Behaviour::MandatoryOneShot, int>::Factory(dispatcher, trackee, [](int) {}, L"Req");
        // The wrapper holds the dispatcher weakly as well, so releasing the test's pointer is
        // enough to end it.
        dispatcher.reset();
        wrapper->Call(1);
        EXPECT_EQ(log.Count(300, std::string(CallWhere) + "dispatcher is null"), 1);
        // Even a one-shot callback counts as used only once it could be posted or its trackee is
        // gone; a missing dispatcher does not spend it.
        EXPECT_TRUE(wrapper->HasCallback());
    }
    // An empty dispatcher is accepted by the factory; the callback never runs.
    {
        auto trackee = boost::make_shared<int>(0);
        auto wrapper = CallbackWrapper<Behaviour::OneShot, int>::Factory({}, trackee, [](int) {}, L"Req");
        ASSERT_TRUE(wrapper);
        wrapper->Call(1);
        EXPECT_TRUE(wrapper->HasCallback());
    }
}

TEST(ThreadsCallbackWrapper, DefaultBehaviourMayBeCalledRepeatedly)
{
    auto dispatcher = boost::make_shared<ManualDispatcher>();
    auto trackee = boost::make_shared<int>(0);
    std::vector<int> got;
    auto wrapper =
        CallbackWrapper<Behaviour::Default, int>::Factory(dispatcher, trackee, [&](int v) { got.push_back(v); }, L"Req");
    wrapper->Call(1);
    wrapper->Call(2);
    // With the default behaviour a call leaves the callback in place, so both values arrive, in
    // the order of the calls.
    EXPECT_TRUE(wrapper->HasCallback());
    EXPECT_EQ(dispatcher->RunAll(), 2);
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    EXPECT_EQ(wrapper->GetContextText(), L"[Context: Req]");
}

TEST(ThreadsCallbackWrapper, ContextTextIsTheContextInItsFrame)
{
    auto dispatcher = boost::make_shared<ManualDispatcher>();
    auto trackee = boost::make_shared<int>(0);
    // The context is inserted as it stands, neither trimmed nor escaped: " x ]" gives two blanks
    // after the colon and a doubled closing bracket.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"", L"[Context: ]"},
        {L"GetBuddyEncryptionKey::Execute", L"[Context: GetBuddyEncryptionKey::Execute]"},
        {L" x ]", L"[Context:  x ]]"},
    };
    for (const auto& c : cases)
    {
        auto wrapper = CallbackWrapper<Behaviour::OneShot, int>::Factory(dispatcher, trackee, [](int) {}, c.first);
        EXPECT_EQ(c.second, wrapper->GetContextText());
    }
}

TEST(ThreadsCallbackWrapper, MandatoryOneShotSpentByAGoneTrackeeIsNotReportedAgain)
{
    LogCapture log;
    auto dispatcher = boost::make_shared<ManualDispatcher>();
    auto trackee = boost::make_shared<int>(0);
    int ran = 0;
    auto wrapper = CallbackWrapper<Behaviour::MandatoryOneShot, int>::Factory(dispatcher, trackee,
                                                                              [&](int) { ++ran; }, L"Req");
    // With the trackee gone, the call below cannot run the callback but still uses it up, so the
    // destructor has nothing left to report.
    trackee.reset();
    wrapper->Call(1);
    EXPECT_FALSE(wrapper->HasCallback());
    wrapper.reset();
    EXPECT_EQ(dispatcher->RunAll(), 0);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(log.CountAny("OnDestructor"), 0) << "the call that found the owner gone already spent it";
}

TEST(ThreadsCallbackWrapper, PostedCallOutlivesTheWrapper)
{
    auto dispatcher = boost::make_shared<ManualDispatcher>();
    auto trackee = boost::make_shared<int>(0);
    std::vector<int> got;
    auto wrapper = CallbackWrapper<Behaviour::MandatoryOneShot, int>::Factory(
        dispatcher, trackee, [&](int v) { got.push_back(v); }, L"Req");
    wrapper->Call(5);
    // The posted call must own its callback and argument: the wrapper is destroyed before the
    // dispatcher runs, and 5 still arrives.
    wrapper.reset();
    EXPECT_EQ(dispatcher->RunAll(), 1);
    EXPECT_EQ(got, (std::vector<int>{5}));
}

namespace
{
// Counts the copies made of it, so a test can tell a moved argument from a
// copied one.
struct CopyCounter
{
    explicit CopyCounter(int* copies) : copies(copies) {}
    CopyCounter(const CopyCounter& other) : copies(other.copies) { ++*copies; }
    // Moving is deliberately not counted, and with both assignments deleted there is no other way
    // to duplicate the object unnoticed.
    CopyCounter(CopyCounter&& other) noexcept : copies(other.copies) {}
    CopyCounter& operator=(const CopyCounter&) = delete;
    CopyCounter& operator=(CopyCounter&&) = delete;
    // Points at a counter in the test and is passed on to copies, so a copy made anywhere along
    // the way adds to the same number.
    int* copies;
};
} // namespace

TEST(ThreadsCallbackWrapper, TemporariesAreMovedIntoTheCallOthersCopied)
{
    auto dispatcher = boost::make_shared<ManualDispatcher>();
    auto trackee = boost::make_shared<int>(0);
    auto wrapper = CallbackWrapper<Behaviour::Default, const CopyCounter&>::Factory(
        dispatcher, trackee, [](const CopyCounter&) {}, L"Req");

    int temporaryCopies = 0;
    // The temporary can be moved all the way into the posted call, so no copy is needed.
    wrapper->Call(CopyCounter(&temporaryCopies));
    EXPECT_EQ(temporaryCopies, 0);

    int namedCopies = 0;
    CopyCounter named(&namedCopies);
    wrapper->Call(named);
    EXPECT_EQ(namedCopies, 1) << "the caller's object must stay untouched, so the call holds a copy";

    // Running the calls must not add copies either, which is why the counter is checked again
    // afterwards.
    EXPECT_EQ(dispatcher->RunAll(), 2);
    EXPECT_EQ(temporaryCopies, 0) << "a callback taking a reference gets the held argument itself";
}

TEST(ThreadsWeakFn, CallsOnlyWhileTheObjectLives)
{
    auto owner = boost::make_shared<Owner>();
    // The object is held weakly and the prefix is stored; the signal supplies the remaining
    // argument.
    auto bound = qxstd::detail::weak_fn(&Owner::OnValue, owner, std::string("v="));
    boost::signals2::signal<void(int)> changed;
    changed.connect(bound);

    changed(1);
    EXPECT_EQ(owner->calls, 1);
    EXPECT_EQ(owner->last, "v=1");

    // A closure taking the object works the same way; copies share the target.
    int closureCalls = 0;
    auto closure = qxstd::detail::weak_fn([&](const boost::shared_ptr<Owner>& o, int v) { closureCalls += v + o->calls; },
                                          boost::weak_ptr<Owner>(owner));
    auto copy = closure;
    copy(10);
    // The 10 passed in plus the owner's one recorded call make 11.
    EXPECT_EQ(closureCalls, 11);

    boost::weak_ptr<Owner> watch = owner;
    owner.reset();
    EXPECT_TRUE(watch.expired()) << "the bound call must not keep its object alive";
    // The connection is still there, but the call must end before it reaches the destroyed object.
    changed(2);
    copy(10);
    EXPECT_EQ(closureCalls, 11);
}

namespace
{
// One asynchronous call whose answer the test delivers later.
struct PendingCall
{
    // Copies of the three callbacks that the manager hands to a start function, one for each way a
    // call can be answered.
    CallbackInvokeManager::ResultCallback result;
    CallbackInvokeManager::ErrorCallback error;
    CallbackInvokeManager::StatusCallback status;
};

// The completion and start functions capture the address of this object, so it must stay where it
// is and outlive any start function or completion that may still run. The atomic and mutex members
// already rule out copying it.
struct Batch
{
    // Declared before the manager, so it exists before the completion function can be called and
    // is destroyed after the test's reference to the manager.
    std::atomic<int> completions{0};
    // Filled by the start functions; read by the answering threads through
    // Take.
    std::mutex callsLock;
    std::vector<PendingCall> calls;
    boost::shared_ptr<CallbackInvokeManager> manager =
        boost::make_shared<CallbackInvokeManager>([this] { ++completions; });

    // Adds n calls that only record their callbacks.
    void AddDeferred(int n, std::atomic<int>* userCalls)
    {
        // Sized here, before any start function runs, so the slots do not move later. Indices
        // begin at 0 on each use, so a batch should be filled with a single call.
        calls.resize(n);
        for (int i = 0; i < n; ++i)
        {
            manager->AddCall(
                [this, i](const CallbackInvokeManager::ResultCallback& r, const CallbackInvokeManager::ErrorCallback& e,
                          const CallbackInvokeManager::StatusCallback& s) {
                    std::lock_guard<std::mutex> guard(callsLock);
                    // All three are stored under one lock, so whoever sees one of them set can
                    // rely on the others.
                    calls[i] = {r, e, s};
                },
                [userCalls](const qxhelper::BCommandPtr&, const std::wstring&) { ++*userCalls; },
                [userCalls](const qxhelper::BCommandPtr&, const qxguibackend::ErrorCode&) {
                    // Any of the three kinds raises the same counter, which therefore counts
                    // answers that reached the user, whatever their kind.
                    ++*userCalls;
                },
                [userCalls](std::uint8_t) { ++*userCalls; });
        }
    }

    // The callbacks of call i once its start function has run.
    bool Take(int i, PendingCall& call)
    {
        // Polls because an answering thread may get here before Execute has started call i. The
        // callbacks are copied out, so the caller uses them without holding the lock. A false
        // result means the wait gave up.
        return qxthreadstest::WaitUntil([&] {
            std::lock_guard<std::mutex> guard(callsLock);
            call = calls[i];
            return static_cast<bool>(call.status);
        });
    }
};
} // namespace

TEST(ThreadsCallbackInvokeManager, CompletesOnceAfterTheLastAnswerInAnyOrder)
{
    Batch batch;
    std::atomic<int> userCalls{0};
    batch.AddDeferred(3, &userCalls);
    batch.manager->Execute();
    EXPECT_EQ(batch.completions.load(), 0);

    qxguibackend::ErrorCode error;
    // Reading the slots without the lock is fine here, as Execute has returned and no other thread
    // is involved.
    batch.calls[2].result(nullptr, L"two");
    EXPECT_EQ(batch.completions.load(), 0);
    batch.calls[0].error(nullptr, error);
    EXPECT_EQ(batch.completions.load(), 0);
    // Result, error and status each settle their call, so this third answer completes the batch
    // although they came in the order 2, 0, 1.
    batch.calls[1].status(4);
    EXPECT_EQ(batch.completions.load(), 1);
    EXPECT_EQ(userCalls.load(), 3);

    // A wrapped callback runs its user callback once; another callback of an
    // answered call still reaches its user, but completes nothing again.
    batch.calls[1].status(5);
    batch.calls[1].result(nullptr, L"late");
    // The repeated status adds nothing, while the first use of the result callback adds one: 3
    // becomes 4.
    EXPECT_EQ(userCalls.load(), 4);
    EXPECT_EQ(batch.completions.load(), 1);
}

TEST(ThreadsCallbackInvokeManager, AnswersInsideExecuteCompleteAtItsEnd)
{
    std::vector<std::string> events;
    auto manager = boost::make_shared<CallbackInvokeManager>([&] { events.push_back("complete"); });
    for (int i = 0; i < 3; ++i)
    {
        // Each call is answered inside its own start function, so after start0 no started call is
        // open. Completion must still wait for the rest of the batch. The null arguments show that
        // user callbacks may be left out.
        manager->AddCall(
            [&, i](const CallbackInvokeManager::ResultCallback& r, const CallbackInvokeManager::ErrorCallback&,
                   const CallbackInvokeManager::StatusCallback&) {
                events.push_back("start" + std::to_string(i));
                r(nullptr, L"");
            },
            nullptr, nullptr, nullptr);
    }
    manager->Execute();
    EXPECT_EQ(events, (std::vector<std::string>{"start0", "start1", "start2", "complete"}));

    // Execute runs once; calls added afterwards are ignored.
    manager->AddCall([&](auto&&...) { events.push_back("late"); }, nullptr, nullptr, nullptr);
    manager->Execute();
    EXPECT_EQ(events.size(), 4u);
}

TEST(ThreadsCallbackInvokeManager, EmptyBatchCompletesInExecute)
{
    int completions = 0;
    auto manager = boost::make_shared<CallbackInvokeManager>([&] { ++completions; });
    // With no calls there is no last answer to trigger completion, so Execute has to do it itself.
    manager->Execute();
    EXPECT_EQ(completions, 1);
}

TEST(ThreadsCallbackInvokeManager, AnswersFromManyThreadsCompleteExactlyOnce)
{
    // Repeated with a fresh batch so that the threads get many chances to interleave differently.
    for (int round = 0; round < 20; ++round)
    {
        Batch batch;
        std::atomic<int> userCalls{0};
        const int calls = 16;
        batch.AddDeferred(calls, &userCalls);

        // Half the answers race with Execute, the rest come after it; each
        // call is answered twice, through two different callbacks.
        std::vector<std::thread> threads;
        // Thread t answers calls t, t + 4, t + 8 and t + 12, so the 16 calls are shared out
        // without overlap.
        for (int t = 0; t < 4; ++t)
        {
            threads.emplace_back([&, t] {
                for (int i = t; i < calls; i += 4)
                {
                    PendingCall call;
                    // Giving up leaves calls unanswered, so the counts after the join fail instead
                    // of the test hanging.
                    if (!batch.Take(i, call))
                        return;
                    call.status(1);
                    call.result(nullptr, L"");
                }
            });
        }
        // Started after the threads, so that answers can arrive while later calls are still being
        // started.
        batch.manager->Execute();
        // Joined before the counts are read, and before the batch that the threads refer to is
        // destroyed.
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(batch.completions.load(), 1) << "round " << round;
        // Two different callbacks for each of 16 calls reach the user 32 times, while completion
        // still comes once.
        EXPECT_EQ(userCalls.load(), 2 * calls);
    }
}

TEST(ThreadsCallbackInvokeManager, AnswersAfterTheManagerIsGoneAreHarmless)
{
    // Declared outside the block because the kept callbacks still refer to it after the batch is
    // gone.
    std::atomic<int> userCalls{0};
    PendingCall kept;
    {
        Batch batch;
        batch.AddDeferred(1, &userCalls);
        batch.manager->Execute();
        kept = batch.calls[0];
    }
    // The user callback still runs, but completion must not, since its function would write to the
    // destroyed batch.
    kept.result(nullptr, L"late");
    EXPECT_EQ(userCalls.load(), 1);
}
