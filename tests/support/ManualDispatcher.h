#pragma once

// A dispatcher that the test runs by hand, for code that posts its callbacks.

#include <deque>
#include <mutex>

#include "foundation/threads/IDispatcher.h"

namespace qxtestdispatch
{

// A target executor that runs only when the test says so: RunAll runs the
// queued jobs on the calling thread, which counts as "current" meanwhile.
class ManualDispatcher : public qxclientbase::IDispatcher
{
public:
    void Post(Handler handler) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_jobs.push_back(std::move(handler));
        ++m_posted;
    }
    void Dispatch(Handler handler) override
    {
        if (IsCurrent())
            handler();
        else
            Post(std::move(handler));
    }
    bool IsCurrent() override { return t_running == this; }

    // Runs the jobs queued now and those they queue; answers how many ran.
    int RunAll()
    {
        int ran = 0;
        while (RunOne())
            ++ran;
        return ran;
    }

    // Runs only the jobs queued when it is called: another thread that keeps
    // posting cannot keep it running.
    int RunQueued()
    {
        int ran = 0;
        for (std::size_t count = Queued(); count > 0 && RunOne(); --count)
            ++ran;
        return ran;
    }

    std::size_t Queued()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_jobs.size();
    }
    int Posted()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_posted;
    }
    // Number of the job running now (from 1), to tell passes apart.
    int CurrentJob() const { return m_currentJob; }

private:
    // Runs the oldest job; false when there was none.
    bool RunOne()
    {
        Handler job;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_jobs.empty())
                return false;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        ManualDispatcher* previous = t_running;
        t_running = this;
        ++m_currentJob;
        job();
        t_running = previous;
        return true;
    }

    static thread_local ManualDispatcher* t_running;
    std::mutex m_mutex;
    std::deque<Handler> m_jobs;
    int m_posted = 0;
    int m_currentJob = 0;
};

inline thread_local ManualDispatcher* ManualDispatcher::t_running = nullptr;

} // namespace qxtestdispatch
