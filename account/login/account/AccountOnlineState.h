#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <boost/noncopyable.hpp>
#include <boost/signals2/connection.hpp>

#include "foundation/locks/Mutex.h"

namespace qxguibackend
{
namespace Detail
{
class ILocalDevice;

// Whether the account may talk to the server: its active switch, which
// callers set on any thread, and the online flag (active and the local
// device's keep-alive) that the back-end dispatcher keeps. While active,
// the part follows the local device's changes.
class AccountOnlineState : private boost::noncopyable
{
public:
    explicit AccountOnlineState(std::shared_ptr<ILocalDevice> localDevice);

    // False when the switch already stood so. Switched on, every change of
    // the local device runs onDeviceChanged (on the thread that reports it).
    bool SetActive(bool active, std::function<void()> onDeviceChanged);
    bool IsActive() const;
    bool KeepAlive() const;
    // Stops following the local device.
    void Disconnect();

    // The back-end dispatcher's own: false when online stood so already.
    bool StoreOnline(bool online);
    bool IsOnline() const { return m_online; }

private:
    const std::shared_ptr<ILocalDevice> m_localDevice;
    std::atomic<bool> m_active{false};
    bool m_online = false;
    // Made and cut on the callers' threads of SetActive and Shutdown.
    qxhelper::Mutex m_mutex;
    boost::signals2::scoped_connection m_deviceChanged QX_GUARDED_BY(m_mutex);
};

} // namespace Detail
} // namespace qxguibackend
