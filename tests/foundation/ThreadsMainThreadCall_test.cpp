/*
 * Checks how calls are handed to the main thread through a queue that runs only when pumped: their
 * order, inline runs, blocking sends, exceptions, bounded waits and shutdown. Queued calls wait
 * until the test thread calls ProcessPendingCalls, which runs one per pass. A thread blocked in a
 * send therefore returns only after enough passes or a shutdown, and must not be joined earlier.
 * The static MainThreadCall functions go through the installed instance, while m_instance reaches
 * the same object directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "ThreadsTestSupport.h"
#include "foundation/threads/MainThreadCall.h"
#include "foundation/threads/MainThreadCallPassive.h"
#include "tests/support/BestOf.h"

using qxshared::MainThreadCall;
using qxshared::MainThreadCallPassive;
using qxthreadstest::Latch;
using qxthreadstest::LogCapture;
using qxthreadstest::WaitUntil;

namespace
{
// This test's thread plays the main thread: it makes and installs the
// instance and pumps it.
class ThreadsMainThreadCall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_instance = boost::make_shared<MainThreadCallPassive>();
        MainThreadCall::SetInstance(m_instance);
    }
    // Also runs after tests that have already destroyed the instance, so a repeated
    // DestroyInstance has to be harmless.
    void TearDown() override { MainThreadCall::DestroyInstance(); }

    // Pumps until the condition holds (bounded).
    bool PumpUntil(const std::function<bool()>& condition)
    {
        // Each round pumps first and checks afterwards, so the condition sees the effect of the
        // call just run. A pass handles one call, so several queued calls take several rounds.
        return WaitUntil([&] {
            m_instance->ProcessPendingCalls(10);
            return condition();
        });
    }

    // A second owner beside the installed pointer: the object outlives DestroyInstance until this
    // pointer is dropped as well.
    boost::shared_ptr<MainThreadCallPassive> m_instance;
    std::mutex m_lock;
    std::vector<std::string> m_ran;

    void Record(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ran.push_back(what);
    }
    std::vector<std::string> Ran()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_ran;
    }
};
} // namespace

TEST_F(ThreadsMainThreadCall, PostsAndSendsRunInQueueOrderOnePerPass)
{
    EXPECT_TRUE(MainThreadCall::IsMainThreadCurrent());

    MainThreadCall::Post([this] { Record("A"); });
    std::atomic<long> value{-1};
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        EXPECT_FALSE(MainThreadCall::IsMainThreadCurrent());
        value = m_instance->SendValuedCall([this] {
            Record("B");
            return 42L;
        });
        sent = true;
    });
    // A and B make two queued calls. Waiting for both before posting C fixes the order A, B, C,
    // which the thread's start-up time would otherwise leave open.
    ASSERT_TRUE(WaitUntil([&] { return m_instance->GetQueuedCallCount() == 2; }));
    MainThreadCall::Post([this] { Record("C"); });

    m_instance->ProcessPendingCalls(100);
    EXPECT_EQ(Ran(), (std::vector<std::string>{"A"}));
    EXPECT_FALSE(sent.load());
    m_instance->ProcessPendingCalls(100);
    EXPECT_EQ(Ran(), (std::vector<std::string>{"A", "B"}));
    // Joining is possible now because the second pass ran B, the only call this sender waits for;
    // C may still be queued.
    sender.join();
    EXPECT_EQ(value.load(), 42);
    m_instance->ProcessPendingCalls(100);
    EXPECT_EQ(Ran(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(ThreadsMainThreadCall, OnTheMainThreadSendAndDispatchRunInline)
{
    // Queued first but run last: the inline calls below do not wait for the queue. A send that
    // queued itself here would block the only thread able to pump it.
    MainThreadCall::Post([this] { Record("queued"); });
    MainThreadCall::Send([this] { Record("sent"); });
    MainThreadCall::Dispatch([this] { Record("dispatched"); });
    EXPECT_EQ(m_instance->SendValuedCall([] { return 7L; }), 7);
    EXPECT_EQ(Ran(), (std::vector<std::string>{"sent", "dispatched"}));
    m_instance->ProcessPendingCalls(100);
    EXPECT_EQ(Ran(), (std::vector<std::string>{"sent", "dispatched", "queued"}));
}

TEST_F(ThreadsMainThreadCall, FromAnotherThreadDispatchAndSendQueue)
{
    std::atomic<bool> sendReturned{false};
    std::thread other([&] {
        MainThreadCall::Dispatch([this] { Record("dispatched"); });
        MainThreadCall::Send([this] { Record("sent"); });
        sendReturned = true;
    });
    // Dispatch returns without waiting, but Send is queued behind it and blocks until it has run,
    // so sendReturned means that both calls are done.
    EXPECT_TRUE(PumpUntil([&] { return sendReturned.load(); }));
    other.join();
    EXPECT_EQ(Ran(), (std::vector<std::string>{"dispatched", "sent"}));
}

TEST_F(ThreadsMainThreadCall, ThrowingCallsReachNoSender)
{
    // Starts at -1 so that the 0 a sender gets for a failed call can be told from a value that was
    // never stored.
    std::atomic<long> value{-1};
    std::atomic<bool> voidReturned{false};
    std::thread sender([&] {
        value = m_instance->SendValuedCall([]() -> long { throw std::runtime_error("valued"); });
        m_instance->SendCall([] { throw std::runtime_error("void"); });
        voidReturned = true;
    });
    // Queued before any pumping, while SendCall is queued only after the valued call has been
    // pumped. Once voidReturned is set, all three throwing calls have therefore run, and the
    // single pass below is enough for the next post.
    MainThreadCall::Post([] { throw std::runtime_error("posted"); });
    EXPECT_TRUE(PumpUntil([&] { return voidReturned.load(); }));
    sender.join();
    EXPECT_EQ(value.load(), 0);
    // The pump goes on after them.
    MainThreadCall::Post([this] { Record("after"); });
    m_instance->ProcessPendingCalls(100);
    EXPECT_EQ(Ran(), (std::vector<std::string>{"after"}));
}

TEST_F(ThreadsMainThreadCall, PumpWaitsBoundedAndWakesOnAPost)
{
    // Nothing queued: returns after about the time-out (not, say, its number
    // taken as seconds).
    std::chrono::steady_clock::duration took{};
    EXPECT_TRUE(testtime::EndsWithin([&] { took = testtime::TimeOf([&] { m_instance->ProcessPendingCalls(100); }); },
                                     std::chrono::seconds(20)));
    // Slightly below the 100 ms asked for, to leave room for timer inaccuracy.
    EXPECT_GE(took, std::chrono::milliseconds(90));

    // A post from another thread during the wait runs in the same pass, long
    // before the wait's time-out.
    std::thread poster([this] { MainThreadCall::Post([this] { Record("woke"); }); });
    // The post may arrive before or during the wait; either way this one pass must run it. The 20
    // s limit lies far below the 60 s time-out, so sleeping through the wait fails the check.
    EXPECT_TRUE(testtime::EndsWithin([&] { m_instance->ProcessPendingCalls(60000); }, std::chrono::seconds(20)));
    poster.join();
    EXPECT_EQ(Ran(), (std::vector<std::string>{"woke"}));

    // WakeUp ends the wait without a call. It wakes only a pump that is
    // already waiting, so the waker repeats it until the pump has returned.
    std::atomic<bool> returned{false};
    std::thread waker([&] {
        WaitUntil([&] {
            m_instance->WakeUp();
            return returned.load();
        });
    });
    EXPECT_TRUE(testtime::EndsWithin([&] { m_instance->ProcessPendingCalls(60000); }, std::chrono::seconds(20)));
    // Set only after the pump has returned, since it is what ends the waker's loop.
    returned = true;
    waker.join();
    EXPECT_EQ(Ran(), (std::vector<std::string>{"woke"}));
}

TEST_F(ThreadsMainThreadCall, PumpOnAnotherThreadDoesNothing)
{
    MainThreadCall::Post([this] { Record("posted"); });
    std::thread other([this] { m_instance->ProcessPendingCalls(100); });
    other.join();
    EXPECT_TRUE(Ran().empty());
    // The call is still queued, so a pump on the wrong thread neither runs nor discards it.
    EXPECT_EQ(m_instance->GetQueuedCallCount(), 1u);
}

TEST_F(ThreadsMainThreadCall, AfterDestroyInstanceCallsAreLoggedAndDropped)
{
    LogCapture log;
    MainThreadCall::DestroyInstance();
    EXPECT_FALSE(MainThreadCall::GetInstance());

    // Pairs each static call with the message it must log under its own name. The texts differ, so
    // each count of 1 belongs to one row.
    struct Case
    {
        std::function<void()> call;
        const char* text;
    };
    std::atomic<int> ran{0};
    const Case cases[] = {
        {[&] { MainThreadCall::Post([&] { ++ran; }); }, "MainThreadCall::Post: The instance is already gone."},
        {[&] { MainThreadCall::Send([&] { ++ran; }); }, "MainThreadCall::Send: The instance is already gone."},
        {[&] { MainThreadCall::Dispatch([&] { ++ran; }); },
         "MainThreadCall::Dispatch: The instance is already gone."},
        {[&] { EXPECT_FALSE(MainThreadCall::IsMainThreadCurrent()); },
         "MainThreadCall::IsMainThreadCurrent: The instance is already gone."},
    };
    for (const Case& c : cases)
    {
        c.call();
        EXPECT_EQ(log.Count(200, c.text), 1) << c.text;
    }
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(ThreadsMainThreadCall, DestroyInstanceReleasesWaitingSenders)
{
    std::atomic<long> value{-1};
    std::atomic<bool> voidReturned{false};
    std::atomic<int> ran{0};
    std::thread valued([&] {
        value = m_instance->SendValuedCall([&] {
            ++ran;
            return 5L;
        });
    });
    std::thread plain([&] {
        m_instance->SendCall([&] { ++ran; });
        voidReturned = true;
    });
    // Both sends must be queued before the shutdown; one that came later would be refused on entry
    // instead of being released from its wait.
    ASSERT_TRUE(WaitUntil([&] { return m_instance->GetQueuedCallCount() == 2; }));

    // The sender threads keep their own pointer to the instance, so it is not
    // destroyed; shutting it down must still let them go.
    MainThreadCall::DestroyInstance();
    valued.join();
    plain.join();
    // The sender gets 0 and not 5, because shutting down releases it without running its call. A
    // caller cannot tell this from a call that really returned 0.
    EXPECT_EQ(value.load(), 0);
    EXPECT_TRUE(voidReturned.load());
    EXPECT_EQ(ran.load(), 0);

    // Later calls on the shut-down instance are dropped at once.
    LogCapture log;
    // Sent from another thread, because a send on the main thread takes the inline path rather
    // than the queue.
    std::thread late([&] { EXPECT_EQ(m_instance->SendValuedCall([&] { return 9L; }), 0); });
    late.join();
    m_instance->PostCall([&] { ++ran; });
    EXPECT_EQ(m_instance->GetQueuedCallCount(), 0u);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(log.Count(200, "MainThreadCallPassive::SendValuedCall: The instance is already shut down."), 1);
    EXPECT_EQ(log.Count(200, "MainThreadCallPassive::PostCall: The instance is already shut down."), 1);
}

TEST_F(ThreadsMainThreadCall, DestroyedInstanceBreaksTheQueuedCalls)
{
    std::atomic<long> value{-1};
    std::thread sender([&] { value = m_instance->SendValuedCall([] { return 3L; }); });
    // The call has to be in the queue before the instance goes, otherwise the test would not reach
    // the case of a waiting sender.
    ASSERT_TRUE(WaitUntil([&] { return m_instance->GetQueuedCallCount() == 1; }));
    // Replacing the installed instance and dropping the last pointer destroys
    // it with the call still queued.
    MainThreadCall::SetInstance(boost::make_shared<MainThreadCallPassive>());
    m_instance.reset();
    sender.join();
    // 0 instead of 3 shows that the queued call was broken off and not run while the instance was
    // destroyed.
    EXPECT_EQ(value.load(), 0);
}
