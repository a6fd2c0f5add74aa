// The blockable dispatcher when the logging of a failed handler cannot
// allocate its line: this program replaces the global operator new so that a
// test can make one allocation fail. A program of its own: the replacement
// must not reach other tests, and the thread sanitizer's runtime, which
// defines the operator itself, cannot link it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <new>
#include <stdexcept>
#include <vector>

#include <boost/make_shared.hpp>

#include "foundation/threads/BlockableDispatcher.h"

namespace
{
thread_local bool t_failNextAllocation = false;

void FailNextAllocation() { t_failNextAllocation = true; }
} // namespace

void* operator new(std::size_t size)
{
    if (t_failNextAllocation)
    {
        t_failNextAllocation = false;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }

void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace
{
// Runs what was posted when the test says so and counts what escaped a job,
// as an executor that survives a throwing job does.
class CountingTarget : public qxclientbase::IDispatcher
{
public:
    void Post(Handler handler) override { m_jobs.push_back(std::move(handler)); }
    void Dispatch(Handler handler) override { Post(std::move(handler)); }
    bool IsCurrent() override { return false; }

    void RunAll()
    {
        while (!m_jobs.empty())
        {
            Handler job = std::move(m_jobs.front());
            m_jobs.pop_front();
            try
            {
                job();
            }
            catch (const std::bad_alloc&)
            {
                ++escaped;
            }
        }
    }

    int escaped = 0;

private:
    std::deque<Handler> m_jobs;
};
} // namespace

TEST(BlockableDispatcherFailingAllocation, AFailedLogLineKeepsNeitherTheHoldNorTheHandlersBehindIt)
{
    auto target = boost::make_shared<CountingTarget>();
    auto dispatcher = boost::make_shared<qxclientbase::BlockableDispatcher>(target);
    std::vector<int> ran;
    dispatcher->Post([&ran] { ran.push_back(1); });
    dispatcher->Post(
        []
        {
            std::runtime_error failure("queued handler broke");
            // The next allocation on this thread is the line that reports it.
            FailNextAllocation();
            throw failure;
        });
    dispatcher->Post([&ran] { ran.push_back(3); });

    target->RunAll();
    EXPECT_EQ(target->escaped, 1) << "the failed log line reaches the executor";
    ASSERT_EQ(ran, (std::vector<int>{1, 3})) << "the handler behind the failed one still runs";

    dispatcher->Post([&ran] { ran.push_back(4); });
    target->RunAll();
    ASSERT_EQ(ran, (std::vector<int>{1, 3, 4})) << "later posts run: the processing hold was released";
    // A read block is granted at once; a hold kept for good would block here.
    EXPECT_TRUE(dispatcher->AcquireReadBlock());
}
