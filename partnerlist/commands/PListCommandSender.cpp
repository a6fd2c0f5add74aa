/*
 * Carries partner-list commands over three routes: the interprocess link, the account sender of
 * the logged-in session, and the device-management channel. Init has to run first, because session
 * sends and account records read the session data it stores under the mutex. Session and link
 * sends return false when there is no route. The sends to a provider, a device or an online
 * destination check a build feature, attach an account record and report a refusal through the
 * callback. Provider and online answers pass through Wrap and HandleProviderResponse on their way
 * back.
 */
#include "partnerlist/commands/PListCommandSender.h"

#include <exception>
#include <utility>

#include <boost/make_shared.hpp>

#include "account/session/IAccountSessionData.h"
#include "account/session/ISender.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/IBuddyDataEncryption.h"
#include "foundation/logging/Log.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/version/BuildSwitches.h"
#include "foundation/version/Flavour.h"
#include "ipc/controlcenter/ControlCenter.h"
#include "partnerlist/commands/SenderError.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
namespace ControlCenter = qxclientbase::DeviceManagement::ControlCenter;

// Connected is the only state whose data carries a live account sender.
constexpr std::int32_t kStateConnected = 1;
// The generic "operation not supported" given when device management is off.
constexpr int kNotSupported = 95;

// Error lines are written only when the configured level lets errors through; a higher level drops
// the text here.
void LogError(const wchar_t* text)
{
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
        qxhelper::LogMessage(text, qxhelper::LogLevelError);
}

bool HasDeviceManagement() { return qxversion::IsFlavourOutside2_3_10_11_20_28(); }

bool HasProviderFeature() { return qxversion::IsFlavour1_5_6_16_23_24_29() || qxversion::BuildFeatureBit0(); }

// Runs the callback at once on the caller's own thread, not through the backend dispatcher, so a
// caller may hear the refusal before its send call has returned. An empty callback is skipped.
void FailNotSupported(const ChannelCallback& callback)
{
    if (callback)
        callback(boost::system::error_code(kNotSupported, boost::system::generic_category()), qxhelper::BCommand());
}
} // namespace

// The session data stays null until Init, so session sends made before it are refused as not
// logged in.
PListCommandSender::PListCommandSender(const boost::shared_ptr<qxclientbase::IDispatcher>& backendDispatcher,
                                       const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
                                       std::weak_ptr<DeviceManagementChannel> deviceManagement)
    : m_backendDispatcher(backendDispatcher), m_ipc(ipc), m_deviceManagement(std::move(deviceManagement))
{
}

PListCommandSender::~PListCommandSender() = default;

std::shared_ptr<const qxguibackend::Account::IAccountSessionData> PListCommandSender::SessionData() const
{
    // The lock covers only the copy of the pointer. Callers then work on their own reference, so
    // Init can attach another session meanwhile without pulling the data away from a send in
    // progress.
    qxhelper::MutexLock lock(m_sessionMutex);
    return m_sessionData;
}

void PListCommandSender::Init(const std::shared_ptr<const qxguibackend::Account::IAccountSessionData>& sessionData)
{
    {
        // The lock ends with this block, before the provider is registered. The provider reads the
        // session data through the same mutex, so it must not be held while the channel is being
        // called.
        qxhelper::MutexLock lock(m_sessionMutex);
        m_sessionData = sessionData;
    }
    // The channel asks for the account's record on its own schedule, also
    // after this sender is gone; then it gets an empty record until the next
    // session's sender replaces the provider.
    boost::weak_ptr<PListCommandSender> weak = shared_from_this();
    // Needs the sender to be owned by a boost::shared_ptr already, so Init cannot be called from
    // the constructor. The weak pointer keeps the channel from prolonging the sender's life.
    ControlCenter::SetAccountInfoProvider(m_deviceManagement,
                                          [weak]() -> std::shared_ptr<AccountInfo>
                                          {
                                              // No request stands behind this record, so its
                                              // context id is the nil uuid.
                                              if (const auto self = weak.lock())
                                                  return self->CreateAccountInfo(boost::uuids::uuid{});
                                              return std::make_shared<AccountInfo>();
                                          });
}

bool PListCommandSender::SendIpcCommand(qxhelper::BCommand& command, std::uint32_t destinationMask,
                                        const qxinterprocessbase::AnswerCallback& callback)
{
    // The link is held for the length of this call only; once its owner has dropped it, the send
    // fails without running the callback.
    const auto ipc = m_ipc.lock();
    if (!ipc)
        return false;
    return ipc->SendCommand(command, destinationMask, callback, 0, false) != 0;
}

bool PListCommandSender::SendSessionBuddyCommand(qxhelper::BCommand& command, const SessionAnswerCallback& onAnswer,
                                                 const SessionErrorCallback& onError,
                                                 const SessionTimeoutCallback& onTimeout)
{
    const auto data = SessionData();
    // The sender is asked for only in the connected state and can still be null, so both cases end
    // in the same refusal below.
    const auto sender = data && data->GetState() == kStateConnected ? data->GetSender() : nullptr;
    if (!sender)
    {
        LogError(L"PListCommandSender::SendSessionBuddyCommand: not logged in");
        // None of the three callbacks runs in this case; the false result is the caller's only
        // sign and it has to report the failure itself.
        return false;
    }
    // The callbacks go on unchanged and run wherever the account sender calls them. A caller that
    // needs the backend dispatcher posts to it from inside them, as PListSharedData does.
    return sender->SendSessionBuddyCommand(command, onAnswer, onError, onTimeout);
}

bool PListCommandSender::SendSessionBuddyCommand(qxhelper::BCommand& command, std::uint32_t clientId,
                                                 const ClientAnswerCallback& onAnswer,
                                                 const ClientErrorCallback& onError)
{
    const auto data = SessionData();
    const auto sender = data && data->GetState() == kStateConnected ? data->GetSender() : nullptr;
    if (!sender)
    {
        LogError(L"PListCommandSender::SendSessionBuddyCommand: not logged in");
        return false;
    }
    // Differs from the overload above in naming one client as the target and in having no time-out
    // callback.
    return sender->SendSecureCommand(command, clientId, onAnswer, onError);
}

void PListCommandSender::SendToProvider(std::uint32_t providerId, qxhelper::BCommand& command,
                                        const ChannelCallback& callback)
{
    if (!HasDeviceManagement())
    {
        LogError(L"PListCommandSender::SendToProvider(): Missing DeviceManagement feature!");
        FailNotSupported(callback);
        return;
    }
    // Without a context of its own the request travels with the nil uuid, which ends up as the
    // record's context id.
    SendToProvider(providerId, command, boost::uuids::uuid{}, callback);
}

void PListCommandSender::SendToProvider(std::uint32_t providerId, qxhelper::BCommand& command, boost::uuids::uuid uuid,
                                        const ChannelCallback& callback)
{
    if (!HasDeviceManagement())
    {
        LogError(L"Sender::SendToProvider(): Missing DeviceManagement feature!");
        FailNotSupported(callback);
        return;
    }
    const auto info = CreateAccountInfo(uuid);
    ControlCenter::SendToProvider(m_deviceManagement, providerId, command, Wrap(callback), info);
}

void PListCommandSender::SendToDevice(std::uint32_t routing, std::uint32_t deviceId, boost::uuids::uuid uuid,
                                      qxhelper::BCommand& command, const ChannelCallback& callback)
{
    if (!HasDeviceManagement())
    {
        LogError(L"PListCommandSender::SendToDevice(): Missing DeviceManagement feature!");
        FailNotSupported(callback);
        return;
    }
    const auto info = CreateAccountInfo(uuid);
    qxclientbase::DeviceManagement::SendResultCallback unwrapped;
    if (callback)
        unwrapped = callback;
    ControlCenter::SendToDevice(m_deviceManagement, deviceId, command, unwrapped, routing, info);
}

void PListCommandSender::SendToProvider(const std::shared_ptr<PListProviderRequest>& request)
{
    if (!HasProviderFeature())
    {
        LogError(L"PListCommandSender::SendToProvider(): Invalid feature!");
        // The caller still gets its one outcome, as the other refused sends give it.
        if (request)
            FailNotSupported(request->callback);
        return;
    }
    if (!request)
        return;
    // The request may be null, so its members are read only after the check above.
    auto wrapped = Wrap(request->callback);
    const auto info = CreateAccountInfoWithServiceToken(request->token);
    ControlCenter::SendToProvider(m_deviceManagement, request->providerId, request->command, std::move(wrapped), info);
}

void PListCommandSender::SendToOnlineQuorix(const std::shared_ptr<PListOnlineRequest>& request)
{
    if (!HasProviderFeature())
    {
        LogError(L"PListCommandSender::SendToOnlineQuorix(): Invalid feature!");
        if (request)
            FailNotSupported(request->callback);
        return;
    }
    if (!request)
        return;
    std::shared_ptr<AccountInfo> info;
    // A valid service token decides the kind of record. Otherwise the record carries the token's
    // uuid, or the nil uuid when the request has no token at all.
    if (request->token && request->token->token.IsValid())
        info = CreateAccountInfoWithServiceToken(request->token);
    else
        info = CreateAccountInfo(request->token ? request->token->uuid : boost::uuids::uuid{});
    // There is no record without session data, or when the chosen builder finds its build feature
    // missing: the token record needs the provider feature, the other one device management. The
    // caller then gets code 1 of the sender's own category, directly on this thread.
    if (!info)
    {
        if (request->callback)
            request->callback(boost::system::error_code(1, SenderError::SendToOnlineQuorixCategory()),
                              qxhelper::BCommand());
        return;
    }
    // A key of another type, or no key, leaves macKey null. The record was made for this request
    // alone, so setting the key here affects no other send.
    info->macKey = boost::dynamic_pointer_cast<qxencrypt::CryptoKeyMAC>(request->key);
    ControlCenter::SendToOnlineQuorix(m_deviceManagement, request->destinationId, request->command, info,
                                      request->handler, Wrap(request->callback));
}

boost::signals2::connection PListCommandSender::RegisterCommandTimeoutSlot(const CommandTimeoutHandler& handler)
{
    // Connected only while a session's sender exists; without one there are
    // no requests whose time-outs could be reported.
    const auto data = SessionData();
    const auto sender = data ? data->GetSender() : nullptr;
    // The default connection returned here counts as not connected, and disconnecting it does
    // nothing, so callers need no special case.
    if (!sender || !handler)
        return {};
    // The slot is tied to the sender found now. When Init later attaches a session with another
    // sender, the handler has to be registered again.
    return sender->ConnectRequestTimeout(handler);
}

std::shared_ptr<PListCommandSender::AccountInfo> PListCommandSender::CreateAccountInfo(const boost::uuids::uuid& uuid)
{
    if (!HasDeviceManagement())
    {
        LogError(L"PListCommandSender::CreateAccountInfo(): Missing DeviceManagement feature!");
        return nullptr;
    }
    const auto data = SessionData();
    if (!data)
        return nullptr;
    auto info = std::make_shared<AccountInfo>();
    info->accountId = data->GetAccountId();
    info->sessionId = data->GetSessionId();
    info->sessionData = data->GetSessionSecret();
    info->contextId = uuid;
    // A session that is not connected has no key service: the record then
    // goes without the account key.
    if (const auto encryption = data->GetBuddyDataEncryption())
    {
        // A failing key lookup must not lose the whole record: the exception is logged and the
        // record goes out with a null signatureKey. An account key that is not an RSA key gives
        // the same null through the cast.
        try
        {
            info->signatureKey = boost::dynamic_pointer_cast<qxencrypt::CryptoKeyRSA>(encryption->GetAccountKey());
        }
        catch (const std::exception& e)
        {
            // The key store before the account key is imported.
            qxhelper::LogException(L"PListCommandSender::CreateAccountInfo: no account key: ", e);
        }
    }
    return info;
}

// Builds the record around the service token: its signature and data are filled in, while the
// context id and the account key stay unset. Without a token only the account and session fields
// are filled.
std::shared_ptr<PListCommandSender::AccountInfo> PListCommandSender::CreateAccountInfoWithServiceToken(
    const std::shared_ptr<PListServiceToken>& token)
{
    if (!HasProviderFeature())
    {
        LogError(L"PListCommandSender::CreateAccountInfoWithServiceToken(): Invalid feature!");
        return nullptr;
    }
    const auto data = SessionData();
    if (!data)
        return nullptr;
    auto info = std::make_shared<AccountInfo>();
    info->accountId = data->GetAccountId();
    info->sessionId = data->GetSessionId();
    info->sessionData = data->GetSessionSecret();
    if (token)
    {
        info->tokenSignature = token->token.GetSignature().ToByteArrayTuple();
        info->tokenData = token->token.GetData().ToByteArrayTuple();
    }
    return info;
}

void PListCommandSender::HandleProviderResponse(const ChannelCallback& callback, const boost::system::error_code& error,
                                                const qxhelper::BCommand& answer)
{
    if (!callback)
        return;
    // The callback, error and answer are captured by value because the references end with this
    // call. The sender is not captured, so an outcome already posted is still delivered after the
    // sender is gone.
    m_backendDispatcher->Post([callback, error, answer] { callback(error, answer); });
}

qxclientbase::DeviceManagement::SendResultCallback PListCommandSender::Wrap(const ChannelCallback& callback)
{
    // The returned function is never empty, even for an empty callback; HandleProviderResponse
    // drops the outcome in that case. While an answer is handled, the locked pointer keeps the
    // sender alive.
    boost::weak_ptr<PListCommandSender> weak = shared_from_this();
    return [weak, callback](const boost::system::error_code& error, const qxhelper::BCommand& answer)
    {
        if (const auto self = weak.lock())
            self->HandleProviderResponse(callback, error, answer);
    };
}

} // namespace Detail
} // namespace qxpartnerlist
