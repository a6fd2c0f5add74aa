#pragma once

#include "foundation/locks/Mutex.h"

namespace qxhelper
{

// Holds a Mutex for its scope. Unlock() and Lock() let a scope step out of
// the lock for a call that must not run under it (a callback, a send).
class QX_SCOPED_CAPABILITY MutexLock
{
public:
    explicit MutexLock(Mutex& mutex) QX_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~MutexLock() QX_RELEASE()
    {
        if (m_held)
        {
            m_mutex.Unlock();
        }
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() QX_RELEASE()
    {
        m_mutex.Unlock();
        m_held = false;
    }
    void Lock() QX_ACQUIRE()
    {
        m_mutex.Lock();
        m_held = true;
    }

private:
    Mutex& m_mutex;
    bool m_held = true;
};

} // namespace qxhelper
