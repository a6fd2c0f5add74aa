#pragma once

#include "foundation/locks/ThreadAnnotations.h"

#include <shared_mutex>

namespace qxhelper
{

// A std::shared_mutex that the compiler's thread-safety analysis knows, as
// Mutex is: readers hold it with ReaderLock, writers with WriterLock (or
// TryLock/Unlock where a writer must not wait).
class QX_CAPABILITY("shared_mutex") SharedMutex
{
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void Lock() QX_ACQUIRE() { m_mutex.lock(); }
    void Unlock() QX_RELEASE() { m_mutex.unlock(); }
    bool TryLock() QX_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    void LockShared() QX_ACQUIRE_SHARED() { m_mutex.lock_shared(); }
    void UnlockShared() QX_RELEASE_SHARED() { m_mutex.unlock_shared(); }
    bool TryLockShared() QX_TRY_ACQUIRE_SHARED(true) { return m_mutex.try_lock_shared(); }

private:
    std::shared_mutex m_mutex;
};

// Holds a SharedMutex shared for its scope.
class QX_SCOPED_CAPABILITY ReaderLock
{
public:
    explicit ReaderLock(SharedMutex& mutex) QX_ACQUIRE_SHARED(mutex) : m_mutex(mutex) { m_mutex.LockShared(); }
    ~ReaderLock() QX_RELEASE() { m_mutex.UnlockShared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex& m_mutex;
};

// Holds a SharedMutex exclusively for its scope.
class QX_SCOPED_CAPABILITY WriterLock
{
public:
    explicit WriterLock(SharedMutex& mutex) QX_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~WriterLock() QX_RELEASE() { m_mutex.Unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    SharedMutex& m_mutex;
};

} // namespace qxhelper
