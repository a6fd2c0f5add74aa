#pragma once

#include <memory>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/threads/IDispatcher.h"
#include "foundation/locks/Mutex.h"
#include "partnerlist/core/IPListCommandSender.h"

namespace qxpartnerlist
{
namespace Detail
{

// One per partner list, made when an account session starts; every session
// start attaches that session's data through Init. Answers of the
// control-center channel reach their callers on the backend dispatcher, and
// not at all once the sender is gone.
class PListCommandSender : public IPListCommandSender, public boost::enable_shared_from_this<PListCommandSender>
{
public:
    using AccountInfo = qxclientbase::DeviceManagement::AccountInfo;
    using DeviceManagementChannel = qxclientbase::DeviceManagement::ControlCenterImplementationInterface;

    // Both the link and the device-management channel are held weakly.
    PListCommandSender(const boost::shared_ptr<qxclientbase::IDispatcher>& backendDispatcher,
                       const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
                       std::weak_ptr<DeviceManagementChannel> deviceManagement);
    ~PListCommandSender() override;

    void Init(const std::shared_ptr<const qxguibackend::Account::IAccountSessionData>& sessionData) override;
    bool SendIpcCommand(qxhelper::BCommand& command, std::uint32_t destinationMask,
                        const qxinterprocessbase::AnswerCallback& callback) override;
    bool SendSessionBuddyCommand(qxhelper::BCommand& command, const SessionAnswerCallback& onAnswer,
                                 const SessionErrorCallback& onError, const SessionTimeoutCallback& onTimeout) override;
    bool SendSessionBuddyCommand(qxhelper::BCommand& command, std::uint32_t clientId,
                                 const ClientAnswerCallback& onAnswer, const ClientErrorCallback& onError) override;
    void SendToProvider(std::uint32_t providerId, qxhelper::BCommand& command,
                        const ChannelCallback& callback) override;
    void SendToProvider(std::uint32_t providerId, qxhelper::BCommand& command, boost::uuids::uuid uuid,
                        const ChannelCallback& callback) override;
    void SendToDevice(std::uint32_t routing, std::uint32_t deviceId, boost::uuids::uuid uuid,
                      qxhelper::BCommand& command, const ChannelCallback& callback) override;
    void SendToProvider(const std::shared_ptr<PListProviderRequest>& request) override;
    void SendToOnlineQuorix(const std::shared_ptr<PListOnlineRequest>& request) override;
    boost::signals2::connection RegisterCommandTimeoutSlot(const CommandTimeoutHandler& handler) override;

    // The record that travels with a device-management request; empty
    // without session data. It holds the account key with its private part:
    // it is handed only to the channel and never written to a log.
    std::shared_ptr<AccountInfo> CreateAccountInfo(const boost::uuids::uuid& uuid);
    std::shared_ptr<AccountInfo> CreateAccountInfoWithServiceToken(const std::shared_ptr<PListServiceToken>& token);
    // Hands the outcome to the callback on the backend dispatcher.
    void HandleProviderResponse(const ChannelCallback& callback, const boost::system::error_code& error,
                                const qxhelper::BCommand& answer);

private:
    // The session data is replaced by Init on the session's thread and read
    // by sends and by the channel's account-information provider on others.
    std::shared_ptr<const qxguibackend::Account::IAccountSessionData> SessionData() const;
    // The callback for the channel: it holds the sender weakly, so an answer
    // that comes after the sender is gone is dropped.
    qxclientbase::DeviceManagement::SendResultCallback Wrap(const ChannelCallback& callback);

    boost::shared_ptr<qxclientbase::IDispatcher> m_backendDispatcher;
    std::weak_ptr<qxinterprocessbase::IInterProcessBase> m_ipc;
    const std::weak_ptr<DeviceManagementChannel> m_deviceManagement;
    mutable qxhelper::Mutex m_sessionMutex;
    std::shared_ptr<const qxguibackend::Account::IAccountSessionData> m_sessionData QX_GUARDED_BY(m_sessionMutex);
};

} // namespace Detail
} // namespace qxpartnerlist
