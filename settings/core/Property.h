#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>

#include "foundation/properties/PropertyFlags.h"
#include "foundation/properties/PropertyValue.h"
#include "foundation/locks/SharedMutex.h"

namespace qxhelper
{

// One registered setting: its descriptor, its change signals and its lock.
// Few properties are ever watched, so a signal exists only from its first
// connection on; firing tests the slot and skips an absent signal.
class Property
{
public:
    using Continuation = std::function<void(const std::wstring&, const PropertyValue&)>;
    using EnforcedSignal = boost::signals2::signal<void(const std::wstring&, bool)>;
    using ValueSignal = boost::signals2::signal<void(const std::wstring&, const PropertyValue&)>;
    using IntSignal = boost::signals2::signal<void(const std::wstring&, std::int32_t)>;
    using BoolSignal = boost::signals2::signal<void(const std::wstring&, bool)>;
    using StringSignal = boost::signals2::signal<void(const std::wstring&, std::wstring)>;
    // Result: that of the last handler called, none when no handler ran.
    using ModifySetSignal =
        boost::signals2::signal<bool(const std::wstring&, const PropertyValue&, const Continuation&)>;

    explicit Property(PropertyFlags descriptor) : m_descriptor(descriptor) {}

    PropertyFlags GetDescriptor() const { return m_descriptor.load(); }
    void SetDescriptor(PropertyFlags descriptor) { m_descriptor.store(descriptor); }

    // The signal, created on first use.
    template <typename Signal>
    Signal& Create(std::shared_ptr<Signal>& slot) QX_REQUIRES(lock)
    {
        std::shared_ptr<Signal> existing = std::atomic_load(&slot);
        if (!existing)
        {
            existing = std::make_shared<Signal>();
            std::atomic_store(&slot, existing);
        }
        return *existing;
    }

    // The signal when it exists and has a handler, else null.
    template <typename Signal>
    static std::shared_ptr<Signal> Active(const std::shared_ptr<Signal>& slot)
    {
        std::shared_ptr<Signal> existing = std::atomic_load(&slot);
        if (existing && existing->empty())
            existing.reset();
        return existing;
    }

    std::shared_ptr<EnforcedSignal> enforcedChanged;
    std::shared_ptr<ValueSignal> valueChanged;
    std::shared_ptr<IntSignal> intChanged;
    std::shared_ptr<BoolSignal> boolChanged;
    std::shared_ptr<StringSignal> stringChanged;
    std::shared_ptr<ModifySetSignal> modifySet;
    // The slots above are read and written atomically; this lock guards no
    // field of its own but keeps one change of the setting (its previous
    // value read, its new value stored) and each connection with its first
    // call from interleaving with another.
    SharedMutex lock;

private:
    std::atomic<PropertyFlags> m_descriptor;
};

} // namespace qxhelper
