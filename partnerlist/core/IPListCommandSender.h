#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid.hpp>

#include "account/async/ErrorCode.h"
#include "crypto/ICryptoKey.h"
#include "crypto/OnlineAuthToken.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/BCommandPtr.h"
#include "ipc/controlcenter/ControlCenterImplementationInterface.h"
#include "ipc/link/IInterProcessBase.h"

namespace qxguibackend
{
namespace Account
{
class IAccountSessionData;
}
} // namespace qxguibackend

namespace qxpartnerlist
{
namespace Detail
{

// Callbacks of the partner list's outgoing commands.
using SessionAnswerCallback = std::function<void(const qxhelper::BCommandPtr& answer, const std::wstring& text)>;
using SessionErrorCallback =
    std::function<void(const qxhelper::BCommandPtr& answer, const qxguibackend::ErrorCode& error)>;
// The argument is the command type of the request that got no answer.
using SessionTimeoutCallback = std::function<void(std::uint8_t commandType)>;
using ClientAnswerCallback = std::function<void(const qxhelper::BCommandPtr& answer)>;
using ClientErrorCallback = std::function<void(const boost::system::error_code& error)>;
// The outcome of a device-management request: zero error and the answer, or
// the error and an empty command.
using ChannelCallback = std::function<void(const boost::system::error_code& error, const qxhelper::BCommand& answer)>;
using CommandTimeoutHandler = boost::function<void(const std::vector<std::uint8_t>& commandTypes)>;

// The proof of an online service session and the context it belongs to.
struct PListServiceToken
{
    qxencrypt::OnlineAuthToken token;
    boost::uuids::uuid uuid{};
};

struct PListProviderRequest
{
    std::uint32_t providerId = 0;
    qxhelper::BCommand command;
    ChannelCallback callback;
    std::shared_ptr<PListServiceToken> token;
};

struct PListOnlineRequest
{
    std::uint32_t destinationId = 0;
    qxhelper::BCommand command;
    std::shared_ptr<PListServiceToken> token;
    // Commands that the addressed client sends later.
    qxclientbase::DeviceManagement::ControlCenterImplementationInterface::AccountInfoCallback handler;
    ChannelCallback callback;
    boost::shared_ptr<qxencrypt::ICryptoKey> key;
};

// The one door through which every partner-list and managed-device command
// leaves: session commands to the account's sender, commands for another
// client over the secure network, and device-management requests to the
// control-center channel with the account's record.
class IPListCommandSender
{
public:
    virtual ~IPListCommandSender() = default;

    virtual void Init(const std::shared_ptr<const qxguibackend::Account::IAccountSessionData>& sessionData) = 0;
    virtual bool SendIpcCommand(qxhelper::BCommand& command, std::uint32_t destinationMask,
                                const qxinterprocessbase::AnswerCallback& callback) = 0;
    // False (and none of the callbacks ever runs) when no session is connected.
    virtual bool SendSessionBuddyCommand(qxhelper::BCommand& command, const SessionAnswerCallback& onAnswer,
                                         const SessionErrorCallback& onError,
                                         const SessionTimeoutCallback& onTimeout) = 0;
    virtual bool SendSessionBuddyCommand(qxhelper::BCommand& command, std::uint32_t clientId,
                                         const ClientAnswerCallback& onAnswer, const ClientErrorCallback& onError) = 0;
    virtual void SendToProvider(std::uint32_t providerId, qxhelper::BCommand& command,
                                const ChannelCallback& callback) = 0;
    virtual void SendToProvider(std::uint32_t providerId, qxhelper::BCommand& command, boost::uuids::uuid uuid,
                                const ChannelCallback& callback) = 0;
    virtual void SendToDevice(std::uint32_t routing, std::uint32_t deviceId, boost::uuids::uuid uuid,
                              qxhelper::BCommand& command, const ChannelCallback& callback) = 0;
    virtual void SendToProvider(const std::shared_ptr<PListProviderRequest>& request) = 0;
    virtual void SendToOnlineQuorix(const std::shared_ptr<PListOnlineRequest>& request) = 0;
    // The handler hears, after each time-out check of the session's sender,
    // the command types of the requests that got no answer.
    virtual boost::signals2::connection RegisterCommandTimeoutSlot(const CommandTimeoutHandler& handler) = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
