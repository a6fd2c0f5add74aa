/*
 * Runs the client's side of a single sign-on login. IsSSOActive asks the server whether an e-mail
 * signs on this way and builds the login URL, which carries a random correlation id drawn once per
 * object. Start stores a waiting login, and the notification handler registered in Create
 * completes it when a notification with the same correlation id arrives. The e-mail, the waiting
 * login and the state callback share one mutex, which is released before callers' callbacks run.
 */
#include "account/sso/SSOAuthentication.h"

#include <cstring>
#include <cwctype>
#include <utility>

#include <boost/format.hpp>

#include "account/AccountWire.h"
#include "crypto/RandomSource.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/system/UrlEscape.h"
#include "foundation/text/TextConversion.h"
#include "settings/core/ISettings.h"
#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{
namespace Detail
{
namespace
{

using namespace AccountWire::Sso;
// Sent as a parameter inside the reply command, separate from the acknowledgement result below.
constexpr std::int32_t ReplyAccepted = 0;
constexpr std::int32_t ReplyInvalid = 1;
// The result the acknowledgement of a handled notification carries.
constexpr std::int32_t AcknowledgeHandled = 1;
// Reported with an empty text, both for a call of Cancel and for a notification that says the
// login failed.
constexpr std::int32_t StateCancelled = 4;

// The user is told to open this page; only an encrypted one is offered.
bool IsHttpsUrl(const std::wstring& url)
{
    static const std::wstring scheme = L"https://";
    // The bare scheme is refused too: at least one character must follow its eight.
    if (url.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
    {
        if (std::towlower(static_cast<std::wint_t>(url[i])) != static_cast<std::wint_t>(scheme[i]))
            return false;
    }
    return true;
}

void Reply(const qxencrypt::SecureNetworkData& data, std::int32_t value)
{
    // Without an acknowledgement object there is no way to answer, so the reply is skipped.
    if (!data.acknowledgement)
        return;
    qxhelper::BCommand reply(TypeNotificationReply);
    reply.SetCommandClass(NotificationClass);
    reply.AddParamValue(ParamReplyValue, value);
    // A refused notification is acknowledged as handled as well; only the reply value inside tells
    // the two apart.
    data.acknowledgement->Acknowledge(reply.Serialize(), AcknowledgeHandled);
}

} // namespace

std::shared_ptr<SSOAuthentication> SSOAuthentication::Create(std::uint32_t clientMarrockId,
                                                             std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork,
                                                             std::weak_ptr<qxhelper::ISettings> settings)
{
    // The temporary source lasts until this call returns, which is enough because the correlation
    // id is drawn inside it.
    return Create(clientMarrockId, std::move(secureNetwork), qxencrypt::RandomSource(), std::move(settings));
}

std::shared_ptr<SSOAuthentication> SSOAuthentication::Create(std::uint32_t clientMarrockId,
                                                             std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork,
                                                             const qxencrypt::IRandomSource& source,
                                                             std::weak_ptr<qxhelper::ISettings> settings)
{
    // Callers must be ready for a null pointer: a client id of 0 or a missing network creates
    // nothing.
    if (clientMarrockId == 0 || !secureNetwork)
        return nullptr;
    std::shared_ptr<SSOAuthentication> created(new SSOAuthentication(clientMarrockId, std::move(secureNetwork),
                                                                     std::move(settings), CreateCorrelationId(source)));
    // A separate step after construction, because it calls shared_from_this, which works only once
    // a shared_ptr owns the object.
    created->RegisterNotificationHandler();
    return created;
}

SSOAuthentication::SSOAuthentication(std::uint32_t clientMarrockId,
                                     std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork,
                                     std::weak_ptr<qxhelper::ISettings> settings, std::int32_t correlationId)
    : m_clientMarrockId(clientMarrockId), m_correlationId(correlationId), m_secureNetwork(std::move(secureNetwork)),
      m_settings(std::move(settings))
{
}

SSOAuthentication::~SSOAuthentication() = default;

std::int32_t SSOAuthentication::CreateCorrelationId(const qxencrypt::IRandomSource& source)
{
    // 32 bits straight from the cryptographic source: the id is all that ties
    // a notification to this login, so it must not be predictable.
    std::uint8_t bytes[sizeof(std::int32_t)];
    source.CreateGenerator()->GenerateBlock(bytes, sizeof bytes);
    std::int32_t id = 0;
    // Any bit pattern is kept, so the id can be negative and then appears in the login URL with
    // its minus sign.
    std::memcpy(&id, bytes, sizeof id);
    return id;
}

void SSOAuthentication::RegisterNotificationHandler()
{
    // The handler holds only a weak reference, so that the registration kept in this object
    // doesn't in turn keep the object alive.
    const std::weak_ptr<SSOAuthentication> weakSelf = shared_from_this();
    m_notificationRegistration = m_secureNetwork->RegisterBCommandCallback(
        NotificationClass,
        [weakSelf](qxencrypt::SecureNetworkData data)
        {
            if (const std::shared_ptr<SSOAuthentication> self = weakSelf.lock())
                self->HandleNotificationCommand(std::move(data));
        });
    // A failed registration is only logged; Create still returns the object.
    if (!m_notificationRegistration)
        qxhelper::LogMessage(L"SSOAuthentication::RegisterNotificationHandler(): registration for notifications "
                             L"could not be sent",
                             qxhelper::LogLevelError);
}

void SSOAuthentication::Start(const std::wstring& email, ResultCallback onResult, CancelCallback onCancel)
{
    const std::weak_ptr<SSOAuthentication> weakSelf = shared_from_this();
    // Folds both callbacks into one function, so that the notification handler has a single thing
    // to take and call. If the object is gone by then, neither callback runs.
    auto pending = std::make_shared<PendingLogin>(
        [weakSelf, onResult = std::move(onResult), onCancel = std::move(onCancel)](
            bool success, const qxhelper::ByteArrayTuple& verificationToken, const std::wstring& keyText)
        {
            if (const std::shared_ptr<SSOAuthentication> self = weakSelf.lock())
                self->NotificationCallback(success, verificationToken, keyText, onResult, onCancel);
        });
    // One lock covers both assignments, so the handler can't see the new e-mail together with the
    // old login.
    qxhelper::MutexLock lock(m_mutex);
    m_email = email;
    // A login that was still waiting is replaced without being called.
    m_pendingLogin = std::move(pending);
}

void SSOAuthentication::NotificationCallback(bool success, const qxhelper::ByteArrayTuple& verificationToken,
                                             const std::wstring& keyText, const ResultCallback& onResult,
                                             const CancelCallback& onCancel)
{
    if (success)
    {
        if (onResult)
            onResult(verificationToken, keyText);
        return;
    }
    // The state callback hears of the cancellation before the caller's own cancel callback does.
    ReportState(StateCancelled, std::wstring());
    qxhelper::LogMessage(L"SSOAuthentication::NotificationCallback: SsoLoginCancelled", qxhelper::LogLevelVerbose);
    if (onCancel)
        onCancel();
}

void SSOAuthentication::IsSSOActive(const std::wstring& email, ActiveCallback callback)
{
    {
        // The lock ends with this block, before the send, because the answer handler takes the
        // same mutex again through GetEmail.
        qxhelper::MutexLock lock(m_mutex);
        m_email = email;
    }
    qxhelper::BCommand query(TypeQuery);
    query.SetCommandClass(SsoClass);
    query.AddParamString(ParamQueryEmail, email);
    const std::weak_ptr<SSOAuthentication> weakSelf = shared_from_this();
    m_secureNetwork->SendBCommand(
        AccountWire::Sso::Destination, query,
        [weakSelf, callback](const boost::system::error_code& error, const qxhelper::BCommand& answer)
        {
            // Shared by the failure paths below: the first false says that no usable answer came,
            // which differs from a proper answer that sign-on doesn't apply.
            const auto fail = [&callback]
            {
                if (callback)
                    callback(false, false, std::wstring(), boost::none);
            };
            if (error)
            {
                qxhelper::LogFormat(boost::wformat(L"SSOAuthentication::IsSSOActive(): Unable to determine if SSO is "
                                                   L"active! Error was: %1%") %
                                        qxstd::FromUtf8(error.message()),
                                    qxhelper::LogLevelError);
                return fail();
            }
            if (answer.GetCommandClass() != SsoClass || answer.GetCommandType() != TypeQueryAnswer)
            {
                qxhelper::LogMessage(L"SSOAuthentication::IsSSOActive(): Received invalid type of command!",
                                     qxhelper::LogLevelError);
                return fail();
            }
            const auto errorCode = answer.GetParamValue<std::int32_t>(ParamAnswerErrorCode);
            const auto active = answer.GetParamValue<bool>(ParamAnswerActive);
            const auto baseUrl = answer.GetParamString(ParamAnswerBaseUrl);
            boost::optional<qxhelper::ByteArrayTuple> loginData;
            // An absent or zero-length value becomes none, so the callback doesn't have to check
            // for an empty array.
            if (answer.HasParam(ParamAnswerLoginData) && std::get<0>(answer.GetParam(ParamAnswerLoginData)) > 0)
                loginData = answer.GetParam(ParamAnswerLoginData);
            // The error code and the active flag must both be present, but a URL is required only
            // when sign-on applies: an inactive answer without one is valid.
            if (errorCode.first == 0 || active.first == 0 || (active.second && baseUrl.second.empty()))
            {
                qxhelper::LogMessage(L"SSOAuthentication::IsSSOActive(): Received invalid command!",
                                     qxhelper::LogLevelError);
                return fail();
            }
            if (errorCode.second != 0)
            {
                qxhelper::LogFormat(boost::wformat(L"SSOAuthentication::IsSSOActive(): Unable to determine if SSO is "
                                                   L"active! received error %1%") %
                                        errorCode.second,
                                    qxhelper::LogLevelError);
                return fail();
            }
            // Counts as a failure, not as "sign-on doesn't apply", so the caller can tell the two
            // apart.
            if (active.second && !IsHttpsUrl(baseUrl.second))
            {
                qxhelper::LogMessage(L"SSOAuthentication::IsSSOActive(): Received login URL is not https, refused",
                                     qxhelper::LogLevelError);
                return fail();
            }
            // Locked only now, since the checks above don't need the object. If it is gone, the
            // caller still gets an answer, as a failure.
            const std::shared_ptr<SSOAuthentication> self = weakSelf.lock();
            if (!self)
            {
                qxhelper::LogMessage(L"SSOAuthentication::IsSSOActive(): object no longer valid",
                                     qxhelper::LogLevelError);
                return fail();
            }
            // An inactive answer is a success with an empty URL, whatever URL the server sent.
            if (callback)
                callback(true, active.second, active.second ? self->BuildSsoLoginUrl(baseUrl.second) : std::wstring(),
                         loginData);
        });
}

// Appends its own "?", so the base URL has to come without a query part.
std::wstring SSOAuthentication::BuildSsoLoginUrl(const std::wstring& baseUrl) const
{
    // The e-mail is escaped: a login name with "&" or "=" must not add or
    // replace parameters of the page the user is sent to.
    return baseUrl + L"?email=" + qxhelper::EscapeUrl(GetEmail()) + L"&correlationId=" +
           std::to_wstring(m_correlationId) + L"&clientMarrockId=" + std::to_wstring(m_clientMarrockId);
}

std::wstring SSOAuthentication::GetEmail() const
{
    // Returns a copy made under the lock, so the caller can use it without holding the mutex.
    qxhelper::MutexLock lock(m_mutex);
    return m_email;
}

void SSOAuthentication::HandleNotificationCommand(qxencrypt::SecureNetworkData data)
{
    const qxhelper::BCommand& command = data.payload;
    // Other commands of this class are left alone, without a reply.
    if (command.GetCommandType() != TypeNotification)
        return;
    const auto result = command.GetParamValue<std::int32_t>(ParamNotificationResult);
    const qxhelper::ByteArrayTuple verificationToken = command.GetParam(ParamVerificationToken);
    const auto correlationId = command.GetParamValue<std::int32_t>(ParamCorrelationId);
    const std::wstring keyText = command.GetParamString(ParamKeyText).second;

    // A token is demanded only for a successful login. Result 0 without a token is invalid, while
    // result 1 without one passes as a cancelled login.
    if (result.first == 0 || correlationId.first == 0 || (result.second == 0 && std::get<0>(verificationToken) == 0))
    {
        qxhelper::LogMessage(L"SSOAuthentication::HandleNotificationCommand(): Invalid command received!",
                             qxhelper::LogLevelError);
        Reply(data, ReplyInvalid);
        return;
    }
    if (correlationId.second != m_correlationId)
    {
        // Not meant for this login: refused, and the login keeps waiting.
        qxhelper::LogFormat(boost::wformat(L"SSOAuthentication::HandleNotificationCommand: mismatch of user "
                                           L"correlationID: %1% != %2%") %
                                correlationId.second % m_correlationId,
                            qxhelper::LogLevelError);
        Reply(data, ReplyInvalid);
        return;
    }
    // Answered before the login callback runs, so the reply doesn't wait for whatever the callback
    // does.
    Reply(data, ReplyAccepted);

    const bool success = result.second == 0;
    std::shared_ptr<PendingLogin> pending;
    std::wstring email;
    {
        // The waiting login is taken out under the lock, so it is called at most once even if two
        // notifications arrive together. The call itself comes after the lock is released, which
        // lets the callback start a new login.
        qxhelper::MutexLock lock(m_mutex);
        pending = std::move(m_pendingLogin);
        m_pendingLogin.reset();
        email = m_email;
    }
    // Nothing waits after Cancel, or when a notification is repeated.
    if (!pending)
        return;
    qxhelper::LogFormat(boost::wformat(L"SSO Login received for user %1% with correlationID %2%, success=%3%") % email %
                            m_correlationId % (success ? 1 : 0),
                        qxhelper::LogLevelInfo);
    (*pending)(success, verificationToken, keyText);
}

void SSOAuthentication::Cancel()
{
    // Reported even when no login is waiting. It has to come before the lock, since ReportState
    // takes the same mutex.
    ReportState(StateCancelled, std::wstring());
    qxhelper::MutexLock lock(m_mutex);
    m_pendingLogin.reset();
}

void SSOAuthentication::SetStateCallback(StateCallback callback)
{
    qxhelper::MutexLock lock(m_mutex);
    m_stateCallback = std::move(callback);
}

void SSOAuthentication::ReportState(std::int32_t state, const std::wstring& text)
{
    // Works on a copy, so the callback runs without the mutex and may itself call
    // SetStateCallback.
    StateCallback callback;
    {
        qxhelper::MutexLock lock(m_mutex);
        callback = m_stateCallback;
    }
    if (callback)
        callback(state, text);
}

void SSOAuthentication::ClearUserToken()
{
    // Overwrites the stored token with an empty byte array instead of removing the entry. Does
    // nothing once the settings object is gone.
    if (const auto settings = m_settings.lock())
        settings->SetValue(L"SsoUserToken", qxhelper::PropertyValue(qxhelper::ByteArrayTuple()), 0,
                           qxhelper::ChangedByLogic);
}

} // namespace Detail
} // namespace qxguibackend
