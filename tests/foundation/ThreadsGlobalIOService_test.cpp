// The process-wide io service is created and destroyed once per process, so
// its whole life is one test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "ThreadsTestSupport.h"
#include "foundation/threads/AsioDeadlineTimerFactory.h"
#include "foundation/threads/AsioIOServiceRef.h"
#include "foundation/threads/BasicIOService.h"
#include "foundation/threads/GlobalIOService.h"

using qxthreadstest::Latch;
using qxthreadstest::LogCapture;
using qxthreadstest::WaitUntil;

TEST(ThreadsGlobalIOService, Lifecycle)
{
    LogCapture log;

    // Nothing to shut down before the first use.
    qxhelper::ShutdownGlobalIOService();
    EXPECT_EQ(log.CountAny("Thread: IOServiceWorker_"), 0);

    // Concurrent first users through each entry point share one io service.
    const int users = 9;
    std::vector<boost::asio::io_context*> seen(users, nullptr);
    std::vector<std::thread> threads;
    Latch go;
    std::atomic<int> made{0};
    for (int i = 0; i < users; ++i)
    {
        threads.emplace_back([&, i] {
            go.Wait();
            switch (i % 3)
            {
            case 0:
                seen[i] = qxhelper::GetGlobalIOService();
                break;
            case 1:
                made += qxhelper::MakeGlobalIOServiceRef() ? 1 : 0;
                seen[i] = qxhelper::GetGlobalIOService();
                break;
            default:
                made += qxhelper::AsioDeadlineTimerFactory().Create() ? 1 : 0;
                seen[i] = qxhelper::GetGlobalIOService();
                break;
            }
        });
    }
    go.Open();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(made.load(), 6);
    ASSERT_NE(seen[0], nullptr);
    for (auto* io : seen)
        EXPECT_EQ(io, seen[0]);

    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    const int workers = static_cast<int>(qxhelper::Detail::WorkerCountFromProcessors(processors));
    ASSERT_TRUE(WaitUntil([&] { return log.CountAny("Thread: IOServiceWorker_") >= workers; }));
    EXPECT_EQ(log.CountAny("Thread: IOServiceWorker_"), workers);
    EXPECT_EQ(log.Count(70, "Thread: IOServiceWorker_0"), 1);

    // Work posted through a reference runs on the workers.
    auto ref = qxhelper::MakeGlobalIOServiceRef();
    Latch ran;
    ref->Post([&] { ran.Open(); });
    EXPECT_TRUE(ran.Wait());

    qxhelper::ShutdownGlobalIOService();
    qxhelper::ShutdownGlobalIOService();
    qxhelper::DestroyGlobalIOService();
    qxhelper::DestroyGlobalIOService();

    // Gone for good: no second io service is made.
    EXPECT_EQ(qxhelper::GetGlobalIOService(), nullptr);
    EXPECT_FALSE(qxhelper::MakeGlobalIOServiceRef());
    EXPECT_FALSE(qxhelper::AsioDeadlineTimerFactory().Create());
}
