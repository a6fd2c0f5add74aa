#pragma once

#include <map>
#include <memory>

#include <boost/signals2/signal.hpp>

#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"
#include "ipc/controlcenter/ControlCenterImplementationInterface.h"

namespace qxinterprocessbase
{
namespace DeviceManagement
{

// The packet handlers of the control-center channel under one kind of key,
// with the table's own lock: a handler connects to the signal of its key, a
// packet reaches the signal of its key. Entries stay once made (a released
// handler only disconnects). Once disposed the table stays empty: a new
// connection is empty and no packet finds a signal. The lock is held only
// while the map is read or changed; signals run after it is released, so a
// handler may connect or release handlers itself.
template <typename Key>
class PacketSignalTable
{
public:
    using CallbackData = qxclientbase::DeviceManagement::ControlCenterImplementationInterface::CallbackData;
    using PacketHandler = qxclientbase::DeviceManagement::ControlCenterImplementationInterface::PacketHandler;
    using Signal = boost::signals2::signal<void(const CallbackData&)>;

    boost::signals2::connection Connect(const Key& key, const PacketHandler& handler)
    {
        std::shared_ptr<Signal> signal;
        {
            qxhelper::MutexLock lock(m_mutex);
            if (m_disposed)
                return {};
            std::shared_ptr<Signal>& entry = m_signals[key];
            if (!entry)
                entry = std::make_shared<Signal>();
            signal = entry;
        }
        return signal->connect(handler);
    }

    // Every handler of the key, in the order they connected; false when the
    // key has no entry.
    bool Deliver(const Key& key, const CallbackData& data) const
    {
        std::shared_ptr<Signal> signal;
        {
            qxhelper::MutexLock lock(m_mutex);
            const auto found = m_signals.find(key);
            if (found == m_signals.end())
                return false;
            signal = found->second;
        }
        (*signal)(data);
        return true;
    }

    void Dispose()
    {
        qxhelper::MutexLock lock(m_mutex);
        m_disposed = true;
        m_signals.clear();
    }

private:
    mutable qxhelper::Mutex m_mutex;
    std::map<Key, std::shared_ptr<Signal>> m_signals QX_GUARDED_BY(m_mutex);
    bool m_disposed QX_GUARDED_BY(m_mutex) = false;
};

} // namespace DeviceManagement
} // namespace qxinterprocessbase
