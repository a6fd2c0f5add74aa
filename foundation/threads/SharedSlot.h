#pragma once

#include <memory>
#include <utility>

#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"

namespace qxhelper
{

// A process-wide object that threads read and replace: readers take a strong
// copy, which is empty before anything was set (and, for a weakly held object,
// once it is gone). Holder is std::shared_ptr, or std::weak_ptr for a slot
// that must not keep its object alive.
template <typename T, template <typename> class Holder = std::shared_ptr>
class SharedSlot
{
public:
    void Set(const Holder<T>& value)
    {
        // The object replaced may go with its last owner: outside the lock.
        Holder<T> replaced;
        {
            MutexLock guard(m_mutex);
            replaced = std::move(m_value);
            m_value = value;
        }
    }

    std::shared_ptr<T> Get() const
    {
        MutexLock guard(m_mutex);
        return Strong(m_value);
    }

private:
    static std::shared_ptr<T> Strong(const std::shared_ptr<T>& value) { return value; }
    static std::shared_ptr<T> Strong(const std::weak_ptr<T>& value) { return value.lock(); }

    mutable Mutex m_mutex;
    Holder<T> m_value QX_GUARDED_BY(m_mutex);
};

} // namespace qxhelper
