/*
 * Checks the strand, the deadline timer and the io service reference against real worker threads.
 * The test thread posts work, waits with a latch or a bounded poll, and then compares what the
 * handlers stored. Calls on a timer go through a strand, because the timer itself does not order
 * them. Handlers capture locals of the test by reference, so a test has to see its handlers finish
 * before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "ThreadsTestSupport.h"
#include "foundation/threads/AsioDeadlineTimer.h"
#include "foundation/threads/AsioIOServiceRef.h"
#include "foundation/threads/AsioStrand.h"
#include "foundation/threads/BasicIOService.h"

using qxthreadstest::Latch;
using qxthreadstest::WaitUntil;

namespace
{
// The service is a member, so its workers outlive the locals of a test body. m_io refers into
// m_service and has to stay declared after it, as members are initialised in that order.
class ThreadsStrandTimer : public ::testing::Test
{
protected:
    qxhelper::BasicIOService m_service{4, 5000, L"StrandWorker_"};
    boost::asio::io_context& m_io = *m_service.GetIOService();
};

// Collects timer outcomes from worker threads.
struct WaitResults
{
    // Guards both vectors. A handler fills them in one locked step, so equal indexes in codes and
    // threads belong to the same wait.
    std::mutex lock;
    std::vector<boost::system::error_code> codes;
    std::vector<std::thread::id> threads;

    qxhelper::IDeadlineTimer::WaitHandler Handler()
    {
        // Captures this, so the results object has to outlive every wait it gave a handler to,
        // cancelled ones included.
        return [this](const boost::system::error_code& code) {
            std::lock_guard<std::mutex> guard(lock);
            codes.push_back(code);
            threads.push_back(std::this_thread::get_id());
        };
    }
    std::size_t Count()
    {
        // Tests poll this until the expected number of outcomes is in and then read the vectors
        // without the lock, as no further handler is pending by then.
        std::lock_guard<std::mutex> guard(lock);
        return codes.size();
    }
};
} // namespace

TEST_F(ThreadsStrandTimer, IOServiceRefPostNeverRunsInline)
{
    // One worker is needed for the check: while it runs the outer handler, nobody else can run the
    // inner one. With a second worker, inner could turn true early without having run inline.
    qxhelper::BasicIOService single(1, 5000, L"RefWorker_");
    qxhelper::AsioIOServiceRef ref(*single.GetIOService());
    std::atomic<bool> inner{false};
    // Starts as true, the failing value, so the test passes only if the outer handler really
    // stored its finding.
    std::atomic<bool> ranBeforeReturn{true};
    std::atomic<bool> outerDone{false};
    std::function<void()> outer = [&] {
        std::function<void()> handler = [&] { inner = true; };
        ref.Post(std::move(handler));
        EXPECT_FALSE(handler) << "the moving Post takes the handler over";
        // An inline Post would have set inner by now; a queued one leaves it false until the outer
        // handler has returned.
        ranBeforeReturn = inner.load();
        outerDone = true;
    };
    ref.Post(outer);
    EXPECT_TRUE(outer) << "the copying Post leaves the handler";
    // Waits for both handlers, as both write to locals of this test.
    ASSERT_TRUE(WaitUntil([&] { return inner.load() && outerDone.load(); }));
    EXPECT_FALSE(ranBeforeReturn.load());
}

TEST_F(ThreadsStrandTimer, StrandRunsHandlersInOrderOneAtATime)
{
    auto strand = qxhelper::AsioStrand::Create(m_io);
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> done{0};
    const int count = 200;
    for (int i = 0; i < count; ++i)
    {
        // i is captured by value because the loop goes on while handlers are queued; the rest is
        // shared by reference.
        strand->Post([&, i] {
            // fetch_add returns the count before the increment, so anything but 0 means that
            // another handler is still between the two counter steps.
            if (inside.fetch_add(1) != 0)
                ++overlaps;
            // A plain vector without a lock: the strand keeps the handlers apart, and the later
            // increment of done makes the entries visible to the test thread.
            order.push_back(i);
            inside.fetch_sub(1);
            ++done;
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return done.load() == count; }));
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(order[i], i);
}

TEST_F(ThreadsStrandTimer, DispatchRunsInlineOnlyWhereAllowed)
{
    auto strand = qxhelper::AsioStrand::Create(m_io);
    EXPECT_FALSE(strand->RunningInThisThread());

    // Inside a handler of the same strand: runs before Dispatch returns.
    std::atomic<bool> insideRan{false};
    std::atomic<bool> ranInline{false};
    std::atomic<bool> runningInside{false};
    Latch outerDone;
    strand->Post([&] {
        runningInside = strand->RunningInThisThread();
        strand->Dispatch([&] { insideRan = true; });
        // Read right after Dispatch, still in the outer handler, so true means that the inner
        // handler ran before Dispatch returned.
        ranInline = insideRan.load();
        outerDone.Open();
    });
    ASSERT_TRUE(outerDone.Wait());
    EXPECT_TRUE(runningInside.load());
    EXPECT_TRUE(ranInline.load());

    // From a worker outside the strand while the strand is idle: inline too.
    // A fresh strand is surely idle; the first may still be leaving its handler.
    auto idle = qxhelper::AsioStrand::Create(m_io);
    std::atomic<bool> workerInline{false};
    Latch workerDone;
    // Posted to the io context and not to the strand, so this handler runs on a worker that is
    // outside the strand.
    boost::asio::post(m_io, [&] {
        bool ran = false;
        idle->Dispatch([&] { ran = true; });
        workerInline = ran;
        workerDone.Open();
    });
    ASSERT_TRUE(workerDone.Wait());
    EXPECT_TRUE(workerInline.load());

    // From this thread, which is no worker: always queued, so it runs on a
    // worker.
    std::mutex idLock;
    std::thread::id ranOn;
    Latch mainDone;
    // Stores the id under the lock and opens the latch after letting go of it, so the woken test
    // thread need not wait for the lock.
    std::function<void()> fromMain = [&] {
        {
            std::lock_guard<std::mutex> guard(idLock);
            ranOn = std::this_thread::get_id();
        }
        mainDone.Open();
    };
    strand->Dispatch(fromMain);
    EXPECT_TRUE(fromMain) << "the copying Dispatch leaves the handler";
    ASSERT_TRUE(mainDone.Wait());
    std::lock_guard<std::mutex> guard(idLock);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST_F(ThreadsStrandTimer, ChangingTheExpiryCancelsEveryPendingWait)
{
    qxhelper::AsioDeadlineTimer timer(m_io);
    WaitResults results;
    // The timer is not for concurrent use; a strand keeps every call on it
    // apart from its handlers, as its users do.
    auto strand = qxhelper::AsioStrand::Create(m_io);
    // 99 is no count the test can produce, so a result that was never stored shows up as such.
    std::atomic<std::size_t> cancelled{99};
    Latch set;
    strand->Post([&] {
        timer.ExpiresFromNow(boost::posix_time::hours(1));
        timer.AsyncWait(results.Handler());
        timer.AsyncWait(results.Handler());
        // Sets the same one-hour delay again: the change of expiry alone cancels the two waits,
        // whatever the new time is, and returns 2.
        cancelled = timer.ExpiresFromNow(boost::posix_time::hours(1));
        set.Open();
    });
    ASSERT_TRUE(set.Wait());
    EXPECT_EQ(cancelled.load(), 2u);
    // The call only reports how many waits it cancelled; their handlers run later on the workers,
    // so their codes have to be waited for.
    ASSERT_TRUE(WaitUntil([&] { return results.Count() == 2; }));
    for (const auto& code : results.codes)
        EXPECT_EQ(code, boost::asio::error::operation_aborted);
}

TEST_F(ThreadsStrandTimer, TimerOperations)
{
    auto strand = qxhelper::AsioStrand::Create(m_io);
    // Runs work on the strand and blocks until it is done. That keeps references to locals valid
    // during the work and lets it hand results back in plain variables, since the latch orders the
    // writes before the reads.
    auto onStrand = [&](const std::function<void()>& work) {
        Latch done;
        strand->Post([&] {
            work();
            done.Open();
        });
        ASSERT_TRUE(done.Wait());
    };

    qxhelper::AsioDeadlineTimer timer(m_io);
    // A timer that was given no expiry yet reports not_a_date_time instead of some early time.
    onStrand([&] { EXPECT_TRUE(timer.ExpiresAt().is_not_a_date_time()); });

    // A wait on an expiry reached completes without error, on a worker.
    WaitResults reached;
    onStrand([&] {
        // Taken before the expiry is set, so the expiry can be no earlier than this time plus 20
        // ms, however long the call takes.
        const auto before = boost::posix_time::microsec_clock::universal_time();
        timer.ExpiresFromNow(boost::posix_time::milliseconds(20));
        EXPECT_GE(timer.ExpiresAt(), before + boost::posix_time::milliseconds(20));
        timer.AsyncWait(reached.Handler());
    });
    ASSERT_TRUE(WaitUntil([&] { return reached.Count() == 1; }));
    EXPECT_FALSE(reached.codes[0]);
    EXPECT_NE(reached.threads[0], std::this_thread::get_id());

    // An expiry in the past completes at once, still through the io service.
    WaitResults past;
    // One flag per thread: a handler run inside AsyncWait would be on the same thread and see
    // true, while one that another worker runs at the same moment sees its own false.
    static thread_local bool insideAsyncWait = false;
    std::atomic<bool> ranInside{false};
    onStrand([&] {
        timer.ExpiresAt(boost::posix_time::microsec_clock::universal_time() - boost::posix_time::seconds(1));
        auto record = past.Handler();
        insideAsyncWait = true;
        // record is copied into the handler because the local one is gone once the posted work
        // returns.
        timer.AsyncWait([&, record](const boost::system::error_code& code) {
            if (insideAsyncWait)
                ranInside = true;
            record(code);
        });
        insideAsyncWait = false;
    });
    ASSERT_TRUE(WaitUntil([&] { return past.Count() == 1; }));
    EXPECT_FALSE(past.codes[0]);
    EXPECT_FALSE(ranInside.load()) << "the handler ran inside AsyncWait";

    // Both Cancel forms count the waits they cancel.
    WaitResults cancelled;
    std::size_t first = 99;
    std::size_t second = 99;
    std::size_t none = 99;
    // Starts as an error, so finding it clear afterwards proves that Cancel wrote to it.
    boost::system::error_code error = boost::asio::error::eof;
    onStrand([&] {
        timer.ExpiresFromNow(boost::posix_time::hours(1));
        timer.AsyncWait(cancelled.Handler());
        // Counts cover only waits still pending: this call takes 1, the next one takes the 2
        // started after it, and the third finds 0. The three aborted handlers are awaited below.
        first = timer.Cancel(error);
        timer.AsyncWait(cancelled.Handler());
        timer.AsyncWait(cancelled.Handler());
        second = timer.Cancel();
        none = timer.Cancel();
    });
    EXPECT_EQ(first, 1u);
    EXPECT_FALSE(error);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(none, 0u);
    ASSERT_TRUE(WaitUntil([&] { return cancelled.Count() == 3; }));
    for (const auto& code : cancelled.codes)
        EXPECT_EQ(code, boost::asio::error::operation_aborted);
}

TEST_F(ThreadsStrandTimer, DestroyedTimerAbortsItsWait)
{
    WaitResults results;
    auto strand = qxhelper::AsioStrand::Create(m_io);
    Latch done;
    strand->Post([&] {
        auto timer = std::make_unique<qxhelper::AsioDeadlineTimer>(m_io);
        timer->ExpiresFromNow(boost::posix_time::hours(1));
        timer->AsyncWait(results.Handler());
        // Destroys the timer an hour before its expiry. The handler is not lost but runs with
        // operation_aborted after the timer is gone, so it may not touch the timer.
        timer.reset();
        done.Open();
    });
    ASSERT_TRUE(done.Wait());
    ASSERT_TRUE(WaitUntil([&] { return results.Count() == 1; }));
    EXPECT_EQ(results.codes[0], boost::asio::error::operation_aborted);
}
