#pragma once

#include "foundation/locks/ThreadAnnotations.h"

#include <mutex>

namespace qxhelper
{

class CondVar;

// A std::mutex that the compiler's thread-safety analysis knows: fields it
// guards are marked QX_GUARDED_BY(its name), and every access outside a lock
// of it is a compile error in the clang builds. Hold it with MutexLock.
class QX_CAPABILITY("mutex") Mutex
{
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() QX_ACQUIRE() { m_mutex.lock(); }
    void Unlock() QX_RELEASE() { m_mutex.unlock(); }
    bool TryLock() QX_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    // Tells the analysis that the caller holds the mutex where it cannot see
    // it (a callback that is only ever run under the lock).
    void AssertHeld() const QX_ASSERT_CAPABILITY(this) {}

private:
    friend class CondVar;
    std::mutex m_mutex;
};

} // namespace qxhelper
