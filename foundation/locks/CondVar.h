#pragma once

#include "foundation/locks/Mutex.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qxhelper
{

// A condition variable for a Mutex. The waits name the mutex, so that the
// analysis checks it is held, and take no predicate: callers loop on their
// condition themselves, where the guarded fields are read under the lock.
class CondVar
{
public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void Wait(Mutex& mutex) QX_REQUIRES(mutex)
    {
        std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
        m_cv.wait(lock);
        lock.release();
    }
    // False once the deadline has passed; the mutex is held again either way.
    bool WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) QX_REQUIRES(mutex)
    {
        std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
        const bool woken = m_cv.wait_until(lock, deadline) == std::cv_status::no_timeout;
        lock.release();
        return woken;
    }
    void Signal() { m_cv.notify_one(); }
    void SignalAll() { m_cv.notify_all(); }

private:
    std::condition_variable m_cv;
};

} // namespace qxhelper
