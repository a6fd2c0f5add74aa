#pragma once

#include <memory>
#include <mutex>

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
        std::lock_guard<std::mutex> guard(m_mutex);
        m_value = value;
    }

    std::shared_ptr<T> Get() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return Strong(m_value);
    }

private:
    static std::shared_ptr<T> Strong(const std::shared_ptr<T>& value) { return value; }
    static std::shared_ptr<T> Strong(const std::weak_ptr<T>& value) { return value.lock(); }

    mutable std::mutex m_mutex;
    Holder<T> m_value;
};

} // namespace qxhelper
