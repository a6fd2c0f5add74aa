#pragma once

// A dispatcher with a thread of its own, for tests that need the backend and
// GUI sides to run at the same time. Handlers run one at a time in posting
// order. Stop joins the thread and drops what is still queued (handlers often
// hold objects that hold this dispatcher); handlers posted after Stop are
// dropped at once.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "foundation/threads/IDispatcher.h"

namespace qxtestdispatch
{

class ThreadDispatcher : public qxclientbase::IDispatcher
{
public:
    ThreadDispatcher() : m_thread([this] { Run(); }) {}
    ~ThreadDispatcher() override { Stop(); }

    void Post(Handler handler) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_stopping)
            {
                m_queue.push_back(std::move(handler));
                m_changed.notify_all();
                return;
            }
        }
        // Dropped outside the lock: its destruction may post again.
        handler = nullptr;
    }
    void Dispatch(Handler handler) override
    {
        if (IsCurrent())
            handler();
        else
            Post(std::move(handler));
    }
    bool IsCurrent() override { return std::this_thread::get_id() == m_thread.get_id(); }

    // True when nothing is queued or running.
    bool IsIdle()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.empty() && !m_busy;
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_changed.notify_all();
        }
        if (m_thread.joinable() && !IsCurrent())
            m_thread.join();
        std::deque<Handler> left;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            left.swap(m_queue);
        }
    }

private:
    void Run()
    {
        for (;;)
        {
            Handler next;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping)
                    return;
                next = std::move(m_queue.front());
                m_queue.pop_front();
                m_busy = true;
            }
            next();
            next = nullptr;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy = false;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Handler> m_queue;
    bool m_stopping = false;
    bool m_busy = false;
    std::thread m_thread;
};

} // namespace qxtestdispatch
