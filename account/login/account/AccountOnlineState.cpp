/*
 * Combines the account's active switch with the subscription to the local device's changes, so
 * that the subscription lasts only while the switch is on, and keeps the online flag beside them.
 */
#include "account/login/account/AccountOnlineState.h"

#include <utility>

#include "account/login/ILocalDevice.h"
#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{
namespace Detail
{

AccountOnlineState::AccountOnlineState(std::shared_ptr<ILocalDevice> localDevice)
    : m_localDevice(std::move(localDevice))
{
}

bool AccountOnlineState::SetActive(bool active, std::function<void()> onDeviceChanged)
{
    if (m_active.load() == active)
        return false;
    if (active)
    {
        // Connected before the lock is taken, so the local device is never called with m_mutex
        // held; the lock covers only the hand-over to the scoped connection.
        boost::signals2::connection connection = m_localDevice->ConnectChanged(std::move(onDeviceChanged));
        qxhelper::MutexLock lock(m_mutex);
        m_deviceChanged = connection;
    }
    else
    {
        Disconnect();
    }
    m_active.store(active);
    return true;
}

bool AccountOnlineState::IsActive() const { return m_active.load(); }

bool AccountOnlineState::KeepAlive() const { return m_localDevice->GetKeepAliveFlag(); }

void AccountOnlineState::Disconnect()
{
    // Cut once the lock, held only for the swap, is released.
    boost::signals2::scoped_connection connection;
    {
        qxhelper::MutexLock lock(m_mutex);
        connection.swap(m_deviceChanged);
    }
}

bool AccountOnlineState::StoreOnline(bool online)
{
    // Plain bool without a lock, so calls must stay on one dispatcher.
    if (online == m_online)
        return false;
    m_online = online;
    return true;
}

} // namespace Detail
} // namespace qxguibackend
