/*
 * Checks how a BlockableDispatcher holds back, orders and runs handlers, first over a hand-pumped
 * target, then over a real strand and over the main-thread calls. In the fixture tests a posted
 * handler waits until the test calls RunAll on the target, so the state between a post and its run
 * can be checked. Handlers made by Recorder write into vectors that the tests compare after
 * pumping. The strand itself and the main-thread dispatcher are checked too, and that last test
 * installs and destroys the process-wide main-thread instance on its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "ThreadsTestSupport.h"
#include "foundation/threads/BlockableDispatcher.h"
#include "foundation/threads/GlobalIOService.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "foundation/threads/MainThreadCall.h"
#include "foundation/threads/MainThreadCallPassive.h"
#include "foundation/threads/MainThreadDispatcher.h"

using qxclientbase::BlockableDispatcher;
using qxthreadstest::Latch;
using qxthreadstest::LogCapture;
using qxthreadstest::ManualDispatcher;
using qxthreadstest::WaitUntil;

namespace
{
// The io-service strand dispatcher uses the process-wide io service; stop
// its workers before the process ends.
class GlobalIOServiceEnvironment : public ::testing::Environment
{
public:
    // Shutdown comes first so that the workers have ended before the io service they run on is
    // destroyed.
    void TearDown() override
    {
        qxhelper::ShutdownGlobalIOService();
        qxhelper::DestroyGlobalIOService();
    }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// to make the registration happen during static initialisation, before the tests are run.
const auto* const g_dispatcherEnvironment = ::testing::AddGlobalTestEnvironment(new GlobalIOServiceEnvironment);

class ThreadsBlockableDispatcher : public ::testing::Test
{
protected:
    // Must stay declared before m_dispatcher, whose initialiser reads it; members are initialised
    // in declaration order.
    boost::shared_ptr<ManualDispatcher> m_target = boost::make_shared<ManualDispatcher>();
    boost::shared_ptr<BlockableDispatcher> m_dispatcher = boost::make_shared<BlockableDispatcher>(m_target);

    std::mutex m_lock;
    std::vector<int> m_order;
    // Runs parallel to m_order: m_job[i] is the target job during which the value m_order[i] was
    // recorded. Equal entries mean that one job ran both handlers.
    std::vector<int> m_job;

    // Makes a handler but records nothing until it is called. The handler keeps a pointer to the
    // fixture and takes the lock because Dispatch may run it inline on whichever thread calls it.
    qxclientbase::IDispatcher::Handler Recorder(int value)
    {
        return [this, value] {
            std::lock_guard<std::mutex> guard(m_lock);
            m_order.push_back(value);
            m_job.push_back(m_target->CurrentJob());
        };
    }
    // Returns a copy made under the lock, so a comparison never reads the vector while a handler
    // appends to it.
    std::vector<int> Order()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_order;
    }
};
} // namespace

TEST_F(ThreadsBlockableDispatcher, PostsDuringAReadBlockRunInOrderInOnePassWhenItEnds)
{
    auto block = m_dispatcher->AcquireReadBlock();
    for (int i = 1; i <= 3; ++i)
        m_dispatcher->Post(Recorder(i));
    // The target gets its chance to run here, so an empty order shows that the block holds the
    // handlers back and not a lack of pumping.
    m_target->RunAll();
    EXPECT_TRUE(Order().empty());

    block.reset();
    m_target->RunAll();
    EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(m_job.size(), 3u);
    // Equal job numbers prove that a single target job drained all three handlers, rather than one
    // job for each.
    EXPECT_EQ(m_job[0], m_job[1]);
    EXPECT_EQ(m_job[1], m_job[2]);
}

TEST_F(ThreadsBlockableDispatcher, OnlyTheLastOfTwoBlocksOnTwoThreadsReleasesTheQueue)
{
    // The latches fix the order: both blocks are held before the post, and each release is
    // confirmed before the target is pumped. Two threads are needed because a second block on the
    // same thread would be the same shared one.
    Latch firstHeld, secondHeld, endFirst, endSecond, firstEnded, secondEnded;
    std::thread first([&] {
        auto block = m_dispatcher->AcquireReadBlock();
        firstHeld.Open();
        endFirst.Wait();
        // Released explicitly before the latch opens; leaving it to the end of the lambda would
        // let the test pump while the block is still held.
        block.reset();
        firstEnded.Open();
    });
    std::thread second([&] {
        auto block = m_dispatcher->AcquireReadBlock();
        secondHeld.Open();
        endSecond.Wait();
        block.reset();
        secondEnded.Open();
    });
    ASSERT_TRUE(firstHeld.Wait());
    ASSERT_TRUE(secondHeld.Wait());
    m_dispatcher->Post(Recorder(1));

    endFirst.Open();
    ASSERT_TRUE(firstEnded.Wait());
    m_target->RunAll();
    EXPECT_TRUE(Order().empty());

    endSecond.Open();
    ASSERT_TRUE(secondEnded.Wait());
    m_target->RunAll();
    EXPECT_EQ(Order(), (std::vector<int>{1}));
    first.join();
    second.join();
}

TEST_F(ThreadsBlockableDispatcher, NestedBlocksOnOneThreadShareOneBlock)
{
    auto outer = m_dispatcher->AcquireReadBlock();
    auto inner = m_dispatcher->AcquireReadBlock();
    EXPECT_EQ(outer, inner);
    m_dispatcher->Post(Recorder(1));

    // The block taken first is dropped first, which shows that the pointers need not be released
    // in reverse order.
    outer.reset();
    m_target->RunAll();
    EXPECT_TRUE(Order().empty()) << "the block lives while one pointer to it does";
    inner.reset();
    m_target->RunAll();
    EXPECT_EQ(Order(), (std::vector<int>{1}));
}

TEST_F(ThreadsBlockableDispatcher, ABlockHolderIsCurrentAndDispatchesInline)
{
    EXPECT_FALSE(m_dispatcher->IsCurrent());
    auto block = m_dispatcher->AcquireReadBlock();
    EXPECT_TRUE(m_dispatcher->IsCurrent());

    m_dispatcher->Post(Recorder(1));
    m_dispatcher->Dispatch(Recorder(2));
    EXPECT_EQ(Order(), (std::vector<int>{2})) << "dispatch runs inline, ahead of the held-back post";

    // Another thread without a block is not current and queues.
    std::atomic<bool> otherCurrent{true};
    // otherCurrent starts as true, so reading false afterwards proves that this thread really
    // stored its answer.
    std::thread other([&] {
        otherCurrent = m_dispatcher->IsCurrent();
        m_dispatcher->Dispatch(Recorder(3));
    });
    other.join();
    EXPECT_FALSE(otherCurrent.load());
    EXPECT_EQ(Order(), (std::vector<int>{2}));

    block.reset();
    EXPECT_FALSE(m_dispatcher->IsCurrent());
    m_target->RunAll();
    // 2 ran inline under the block; 1 and 3 waited in the queue and follow in the order they were
    // queued, although 3 came through Dispatch.
    EXPECT_EQ(Order(), (std::vector<int>{2, 1, 3}));
}

TEST_F(ThreadsBlockableDispatcher, OnlyAPostIntoAnEmptyQueueRequestsProcessing)
{
    // The first post finds the queue empty and requests one target job; 2 and 3 join the queue
    // that job will drain. Once RunAll has emptied it, the post of 4 must request again, which
    // brings the count to 2.
    m_dispatcher->Post(Recorder(1));
    EXPECT_EQ(m_target->Posted(), 1);
    m_dispatcher->Post(Recorder(2));
    m_dispatcher->Post(Recorder(3));
    EXPECT_EQ(m_target->Posted(), 1);
    m_target->RunAll();
    EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3}));
    m_dispatcher->Post(Recorder(4));
    EXPECT_EQ(m_target->Posted(), 2);
}

TEST_F(ThreadsBlockableDispatcher, ProcessingAfterTheDispatcherIsGoneDoesNothing)
{
    std::atomic<int> ran{0};
    m_dispatcher->Post([&] { ++ran; });
    EXPECT_EQ(m_target->Queued(), 1u);
    m_dispatcher.reset();
    // The requested job is still in the target and is counted as run, but it must cope with the
    // dispatcher being gone and drop the handler uncalled.
    EXPECT_EQ(m_target->RunAll(), 1);
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(ThreadsBlockableDispatcher, ABlockMayOutliveItsDispatcher)
{
    auto block = m_dispatcher->AcquireReadBlock();
    m_dispatcher.reset();
    block.reset();
    EXPECT_EQ(m_target->RunAll(), 0);
}

TEST_F(ThreadsBlockableDispatcher, AThrowingHandlerNeitherStopsTheQueueNorKeepsTheHold)
{
    LogCapture log;
    m_dispatcher->Post(Recorder(1));
    m_dispatcher->Post([] { throw std::runtime_error("queued handler broke"); });
    m_dispatcher->Post(Recorder(3));
    m_target->RunAll();
    EXPECT_EQ(Order(), (std::vector<int>{1, 3}));
    EXPECT_EQ(log.Count(300, "BlockableDispatcher::ProcessQueue: handler exception: queued handler broke"), 1);

    // The exclusive hold is gone: a block on another thread is granted.
    std::atomic<bool> granted{false};
    // The check needs another thread, because this one did the processing and a processing thread
    // may take a block of its own dispatcher anyway.
    std::thread other([&] {
        auto block = m_dispatcher->AcquireReadBlock();
        granted = true;
    });
    other.join();
    EXPECT_TRUE(granted.load());
}

TEST_F(ThreadsBlockableDispatcher, AHandlerMayTakeAReadBlockOfItsOwnDispatcher)
{
    // The handler asks for a read block on the thread that is processing the queue, so the request
    // must not wait for that processing to end.
    m_dispatcher->Post([this] {
        auto block = m_dispatcher->AcquireReadBlock();
        Recorder(1)();
    });
    m_dispatcher->Post(Recorder(2));
    m_target->RunAll();
    EXPECT_EQ(Order(), (std::vector<int>{1, 2}));
}

TEST_F(ThreadsBlockableDispatcher, PostsRacingWithProcessingAllRun)
{
    // On a real strand, with posters on several threads and read blocks
    // coming and going, every handler runs, each poster's in its order.
    auto dispatcher = boost::make_shared<BlockableDispatcher>(
        boost::make_shared<qxclientbase::IOServiceStrandDispatcher>());
    const int posters = 4;
    const int perPoster = 300;
    std::vector<std::vector<int>> seen(posters);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p)
    {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perPoster; ++i)
            {
                // The block is the whole body of the if, so it is released again before the post
                // below. With 300 posts this happens at i = 0, 50, 100, 150, 200 and 250, six
                // times per poster.
                if (i % 50 == 0)
                    auto block = dispatcher->AcquireReadBlock();
                dispatcher->Post([&, p, i] {
                    // No lock is needed, since the strand runs these handlers one at a time.
                    // Raising done after the append makes the vectors complete for a thread that
                    // reads the final count.
                    seen[p].push_back(i);
                    ++done;
                });
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Joining the posters only ends the posting; the handlers run on the io service workers. All 4
    // * 300 = 1200 must have run before the vectors are read and the locals they refer to go away.
    ASSERT_TRUE(WaitUntil([&] { return done.load() == posters * perPoster; }));
    for (int p = 0; p < posters; ++p)
    {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(perPoster));
        for (int i = 0; i < perPoster; ++i)
            EXPECT_EQ(seen[p][i], i);
    }
}

TEST(ThreadsStrandDispatcher, RunsInOrderAndDispatchesInlineFromItsOwnHandlers)
{
    qxclientbase::IOServiceStrandDispatcher dispatcher;
    EXPECT_FALSE(dispatcher.IsCurrent());
    // A plain vector is enough: the strand's handlers write it in turn, and the test reads it only
    // after the handler posted last has opened the latch.
    std::vector<int> order;
    std::atomic<bool> current{false};
    std::atomic<bool> inlineRan{false};
    Latch done;
    for (int i = 0; i < 20; ++i)
        dispatcher.Post([&, i] { order.push_back(i); });
    dispatcher.Post([&] {
        current = dispatcher.IsCurrent();
        bool ran = false;
        // Only an inline run can set the flag before the next line copies it; a queued one would
        // leave it false.
        dispatcher.Dispatch([&] { ran = true; });
        inlineRan = ran;
        done.Open();
    });
    ASSERT_TRUE(done.Wait());
    EXPECT_TRUE(current.load());
    EXPECT_TRUE(inlineRan.load());
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(ThreadsMainThreadDispatcher, ForwardsToTheMainThreadCalls)
{
    // The thread that makes and installs the instance counts as the main thread, so the test
    // thread plays that part here.
    auto instance = boost::make_shared<qxshared::MainThreadCallPassive>();
    qxshared::MainThreadCall::SetInstance(instance);
    auto mainThread = qxshared::MainThreadDispatcher::GetInstance();
    EXPECT_EQ(mainThread, qxshared::MainThreadDispatcher::GetInstance());
    EXPECT_TRUE(mainThread->IsCurrent());

    // Wrapped in a blockable dispatcher, as the models get it.
    auto models = boost::make_shared<BlockableDispatcher>(mainThread);
    std::vector<int> order;
    models->Post([&] { order.push_back(1); });
    models->Dispatch([&] { order.push_back(2); });
    EXPECT_EQ(order, (std::vector<int>{2})) << "on the main thread dispatch runs inline";

    std::atomic<bool> otherCurrent{true};
    std::thread other([&] {
        otherCurrent = models->IsCurrent();
        models->Dispatch([&] { order.push_back(3); });
    });
    other.join();
    EXPECT_FALSE(otherCurrent.load());
    // Both queued handlers run inside this pumping and 2 ran inline before it, so only the test
    // thread touches order and it needs no lock.
    EXPECT_TRUE(WaitUntil([&] {
        instance->ProcessPendingCalls(10);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));

    // Without an installed instance the main thread is gone for everyone.
    qxshared::MainThreadCall::DestroyInstance();
    LogCapture log;
    std::atomic<bool> ran{false};
    // The dispatcher obtained earlier stays usable as an object; its post reaches the missing
    // instance, is logged once and is dropped.
    mainThread->Post([&] { ran = true; });
    EXPECT_FALSE(mainThread->IsCurrent());
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(log.Count(200, "MainThreadCall::Post: The instance is already gone."), 1);
}
