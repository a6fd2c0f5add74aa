#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/exceptions.hpp>

#include "ThreadsTestSupport.h"
#include "foundation/threads/BasicIOService.h"

using qxhelper::BasicIOService;
using qxthreadstest::Latch;
using qxthreadstest::LogCapture;
using qxthreadstest::WaitUntil;

TEST(ThreadsIOService, WorkerCountRule)
{
    struct Case
    {
        long processors;
        unsigned long workers;
    };
    const Case cases[] = {{-1, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 3}, {8, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(qxhelper::Detail::WorkerCountFromProcessors(c.processors), c.workers) << c.processors;
}

TEST(ThreadsIOService, WorkersAnnounceTheirNamesAndRunConcurrently)
{
    LogCapture log;
    BasicIOService service(3, 5000, L"PoolWorker_");
    EXPECT_EQ(service.GetWorkerCount(), 3u);
    EXPECT_TRUE(service.IsRunning());

    // Three handlers that each wait for all three can only finish when three
    // workers run them at once.
    std::atomic<int> arrived{0};
    std::atomic<int> finished{0};
    std::mutex idsLock;
    std::set<std::thread::id> ids;
    for (int i = 0; i < 3; ++i)
    {
        boost::asio::post(*service.GetIOService(), [&] {
            {
                std::lock_guard<std::mutex> guard(idsLock);
                ids.insert(std::this_thread::get_id());
            }
            ++arrived;
            WaitUntil([&] { return arrived.load() == 3; });
            ++finished;
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return finished.load() == 3; }));
    EXPECT_EQ(ids.size(), 3u);

    for (const char* name : {"Thread: PoolWorker_0", "Thread: PoolWorker_1", "Thread: PoolWorker_2"})
        EXPECT_EQ(log.Count(70, name), 1) << name;
    EXPECT_EQ(log.CountAny("Thread: PoolWorker_3"), 0);

    service.Shutdown();
    EXPECT_FALSE(service.IsRunning());
    EXPECT_EQ(service.GetWorkerCount(), 0u);
    // A second shutdown has nothing left to do.
    service.Shutdown();
}

TEST(ThreadsIOService, ShutdownRunsQueuedHandlersFirst)
{
    BasicIOService service(2, 5000, L"DrainWorker_");
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i)
        boost::asio::post(*service.GetIOService(), [&] { ++ran; });
    service.Shutdown();
    EXPECT_EQ(ran.load(), 50);
}

TEST(ThreadsIOService, HandlerPastJoinTimeoutIsLoggedAndStopsTheQueue)
{
    LogCapture log;
    // Long enough that even a loaded machine lets the handler notice the stop
    // within the second time-out.
    BasicIOService service(1, 1000, L"SlowWorker_");
    boost::asio::io_context& io = *service.GetIOService();

    // The long handler returns only once the io service has been stopped,
    // i.e. after the join time-out; the one queued behind it must not run.
    std::atomic<bool> longDone{false};
    std::atomic<bool> queuedRan{false};
    auto queuedToken = std::make_shared<int>(0);
    std::weak_ptr<int> queuedAlive = queuedToken;
    Latch longStarted;
    boost::asio::post(io, [&] {
        longStarted.Open();
        WaitUntil([&] { return io.stopped(); });
        longDone = true;
    });
    ASSERT_TRUE(longStarted.Wait());
    boost::asio::post(io, [&, token = std::move(queuedToken)] { queuedRan = true; });

    service.Shutdown();
    EXPECT_TRUE(longDone.load()) << "Shutdown returned before the handler";
    EXPECT_FALSE(queuedRan.load());
    EXPECT_EQ(log.Count(400, "BasicIOService::JoinAllThreads(): IOservice did not shutdown in 1000ms. "
                             "Terminate program."),
              1);
    EXPECT_EQ(log.CountAny("leaving it behind"), 0);

    // Destroying the io service destroys the queued handler without a call.
    EXPECT_FALSE(queuedAlive.expired());
    service.DestroyIOService();
    EXPECT_TRUE(queuedAlive.expired());
    EXPECT_FALSE(queuedRan.load());
    EXPECT_EQ(service.GetIOService(), nullptr);
}

TEST(ThreadsIOService, HandlerThatNeverReturnsDoesNotHangShutdown)
{
    LogCapture log;
    BasicIOService service(2, 100, L"StuckWorker_");
    Latch started;
    Latch release;
    std::atomic<bool> handlerDone{false};
    boost::asio::post(*service.GetIOService(), [&] {
        started.Open();
        release.Wait(std::chrono::milliseconds(30000));
        handlerDone = true;
    });
    ASSERT_TRUE(started.Wait());

    // A shutdown that waited for the handler would find it done (it gives up
    // after 30 s) and would not log that it left the worker behind.
    service.Shutdown();
    EXPECT_FALSE(handlerDone.load());
    // The idle worker waits in run() too while the handler is in progress, so
    // it may time out first: one line per worker that missed its time-out.
    const int timedOut = log.Count(400, "BasicIOService::JoinAllThreads(): IOservice did not shutdown in 100ms. "
                                        "Terminate program.");
    EXPECT_GE(timedOut, 1);
    EXPECT_LE(timedOut, 2);
    EXPECT_EQ(log.CountAny("still busy 100ms after stop, leaving it behind."), 1);

    // Once the handler returns, destruction joins the worker left behind.
    release.Open();
    service.DestroyIOService();
    EXPECT_TRUE(handlerDone.load());
}

TEST(ThreadsIOService, ThrowingHandlerDoesNotEndItsWorker)
{
    LogCapture log;
    BasicIOService service(1, 5000, L"ThrowWorker_");
    std::atomic<bool> afterRan{false};
    boost::asio::post(*service.GetIOService(), [] { throw std::runtime_error("handler broke"); });
    boost::asio::post(*service.GetIOService(), [&] { afterRan = true; });
    EXPECT_TRUE(WaitUntil([&] { return afterRan.load(); }));
    service.Shutdown();
    EXPECT_EQ(log.Count(300, "BasicIOService::WorkerBody: handler exception: handler broke"), 1);
}

TEST(ThreadsIOService, ShutdownFromOwnWorkerFailsWithResourceDeadlock)
{
    BasicIOService service(1, 5000, L"SelfWorker_");
    std::atomic<int> code{0};
    std::atomic<bool> done{false};
    boost::asio::post(*service.GetIOService(), [&] {
        try
        {
            service.Shutdown();
        }
        catch (const boost::thread_resource_error& e)
        {
            code = e.code().value();
        }
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    EXPECT_EQ(code.load(), static_cast<int>(boost::system::errc::resource_deadlock_would_occur));
    // From outside the pool it works.
    service.Shutdown();
    EXPECT_FALSE(service.IsRunning());
}

TEST(ThreadsIOService, DestructorShutsDownAndJoins)
{
    std::atomic<int> ran{0};
    {
        BasicIOService service(2, 5000, L"ScopedWorker_");
        for (int i = 0; i < 10; ++i)
            boost::asio::post(*service.GetIOService(), [&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 10);
}
