/*
 * Supplies the shared services and keeps the session data that partner-list objects read. The
 * services are fixed at construction and need no lock; only the stored session data changes later,
 * under m_sessionMutex. RefreshSessionData has to run before GetAccountSessionData returns
 * anything, whereas GetBuddyDataEncryption bypasses the stored copy and asks the session itself.
 */
#include "partnerlist/core/PListDependency.h"

#include <utility>

#include "foundation/locks/MutexLock.h"

namespace qxpartnerlist
{
namespace Detail
{
namespace Dependency
{

PListDependency::PListDependency(boost::shared_ptr<qxclientbase::IDispatcher> guiInvoker,
                                 boost::shared_ptr<qxclientbase::IDispatcher> backendDispatcher,
                                 std::shared_ptr<qxguibackend::Account::IAccountSession> accountSession,
                                 std::shared_ptr<qxhelper::ISettings> settings, ServicePointer firstService,
                                 ServicePointer secondService, const PListDependencyFactories& factories,
                                 OwnedObject owned,
                                 std::shared_ptr<qxguibackend::AccountStorageConnector> storageConnector,
                                 Callback callback, std::shared_ptr<IPListCommandSender> commandSender,
                                 bool deviceManagementEnabled,
                                 std::weak_ptr<DeviceManagementChannel> deviceManagementChannel)
    : m_guiInvoker(std::move(guiInvoker)), m_backendDispatcher(std::move(backendDispatcher)),
      m_accountSession(std::move(accountSession)), m_settings(std::move(settings)),
      m_firstService(std::move(firstService)), m_secondService(std::move(secondService)), m_factories(factories),
      m_owned(std::move(owned)), m_deviceManagementEnabled(deviceManagementEnabled),
      m_storageConnector(std::move(storageConnector)), m_callback(std::move(callback)),
      m_commandSender(std::move(commandSender)), m_deviceManagementChannel(std::move(deviceManagementChannel))
{
}

std::shared_ptr<const qxguibackend::Account::IAccountSessionData> PListDependency::GetAccountSessionData() const
{
    // The lock covers only the copying of the pointer. The caller's copy keeps that data alive
    // even if a refresh replaces it right afterwards.
    qxhelper::MutexLock guard(m_sessionMutex);
    return m_sessionData;
}

std::shared_ptr<qxencrypt::IBuddyDataEncryption> PListDependency::GetBuddyDataEncryption() const
{
    if (!m_accountSession)
        return nullptr;
    // The result is held in a local so that the test and the use see the same object; two separate
    // calls could return different data.
    const auto data = m_accountSession->GetSessionData();
    return data ? data->GetBuddyDataEncryption() : nullptr;
}

void PListDependency::RefreshSessionData()
{
    // Stays empty when there is no account session, and the empty pointer is then passed on like
    // any other value, which clears the data stored before.
    std::shared_ptr<const qxguibackend::Account::IAccountSessionData> data;
    if (m_accountSession)
        data = m_accountSession->GetSessionData();
    // Runs before the lock is taken, so Init may call GetAccountSessionData without waiting on a
    // mutex this thread already holds. During Init that getter still returns the previous data.
    if (m_commandSender)
        m_commandSender->Init(data);
    qxhelper::MutexLock guard(m_sessionMutex);
    m_sessionData = std::move(data);
}

} // namespace Dependency
} // namespace Detail
} // namespace qxpartnerlist
