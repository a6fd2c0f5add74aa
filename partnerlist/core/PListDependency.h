#pragma once

#include <functional>
#include <memory>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "account/session/IAccountSession.h"
#include "account/session/IAccountSessionData.h"
#include "crypto/IBuddyDataEncryption.h"
#include "foundation/threads/IDispatcher.h"
#include "foundation/locks/Mutex.h"
#include "partnerlist/core/IPListCommandSender.h"
#include "partnerlist/core/PListDependencyFactories.h"

namespace qxhelper
{
class ISettings;
}

namespace qxguibackend
{
class AccountStorageConnector;
}
namespace qxclientbase
{
namespace DeviceManagement
{
class ControlCenterImplementationInterface;
}
} // namespace qxclientbase

namespace qxpartnerlist
{
namespace Detail
{
namespace Dependency
{

// The services every partner-list object reaches: where GUI work is posted,
// where asynchronous operations complete, the account session, settings, the
// command sender and the session data of the current session. Shared by the
// list, its elements and its commands; lives as long as the last of them.
// The device-management channel is held weakly, as by every other user.
class PListDependency : public boost::enable_shared_from_this<PListDependency>
{
public:
    using DeviceManagementChannel = qxclientbase::DeviceManagement::ControlCenterImplementationInterface;
    using ServicePointer = std::shared_ptr<void>;
    // Kept only by the bundle: it goes when the bundle goes.
    using OwnedObject = std::shared_ptr<void>;
    using Callback = std::function<void(std::uint32_t)>;

    PListDependency(boost::shared_ptr<qxclientbase::IDispatcher> guiInvoker,
                    boost::shared_ptr<qxclientbase::IDispatcher> backendDispatcher,
                    std::shared_ptr<qxguibackend::Account::IAccountSession> accountSession,
                    std::shared_ptr<qxhelper::ISettings> settings, ServicePointer firstService,
                    ServicePointer secondService, const PListDependencyFactories& factories, OwnedObject owned,
                    std::shared_ptr<qxguibackend::AccountStorageConnector> storageConnector, Callback callback,
                    std::shared_ptr<IPListCommandSender> commandSender, bool deviceManagementEnabled,
                    std::weak_ptr<DeviceManagementChannel> deviceManagementChannel = {});

    boost::shared_ptr<qxclientbase::IDispatcher> GetGuiInvoker() const { return m_guiInvoker; }
    boost::shared_ptr<qxclientbase::IDispatcher> GetBackendDispatcher() const { return m_backendDispatcher; }
    std::shared_ptr<qxguibackend::Account::IAccountSession> GetAccountSession() const { return m_accountSession; }
    std::shared_ptr<qxhelper::ISettings> GetSettings() const { return m_settings; }
    const PListDependencyFactories& GetFactories() const { return m_factories; }
    bool IsDeviceManagementEnabled() const { return m_deviceManagementEnabled; }
    std::shared_ptr<qxguibackend::AccountStorageConnector> GetAccountStorageConnector() const
    {
        return m_storageConnector;
    }
    std::shared_ptr<IPListCommandSender> GetCommandSender() const { return m_commandSender; }
    const std::weak_ptr<DeviceManagementChannel>& GetDeviceManagementChannel() const
    {
        return m_deviceManagementChannel;
    }

    // Empty until the first RefreshSessionData: no usable session.
    std::shared_ptr<const qxguibackend::Account::IAccountSessionData> GetAccountSessionData() const;

    // Asked anew at each call, so that it follows the session's state; empty
    // unless a connected session holds one.
    std::shared_ptr<qxencrypt::IBuddyDataEncryption> GetBuddyDataEncryption() const;

    // Takes the session's current data, hands it to the command sender first
    // and then keeps it. Called when a session starts.
    void RefreshSessionData();

private:
    const boost::shared_ptr<qxclientbase::IDispatcher> m_guiInvoker;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_backendDispatcher;
    const std::shared_ptr<qxguibackend::Account::IAccountSession> m_accountSession;
    const std::shared_ptr<qxhelper::ISettings> m_settings;
    const ServicePointer m_firstService;
    const ServicePointer m_secondService;
    const PListDependencyFactories m_factories;
    const OwnedObject m_owned;
    const bool m_deviceManagementEnabled;
    const std::shared_ptr<qxguibackend::AccountStorageConnector> m_storageConnector;
    const Callback m_callback;
    const std::shared_ptr<IPListCommandSender> m_commandSender;
    const std::weak_ptr<DeviceManagementChannel> m_deviceManagementChannel;

    // Written at a session start on the backend side, read from any thread.
    mutable qxhelper::Mutex m_sessionMutex;
    std::shared_ptr<const qxguibackend::Account::IAccountSessionData> m_sessionData QX_GUARDED_BY(m_sessionMutex);
};

} // namespace Dependency
} // namespace Detail
} // namespace qxpartnerlist
