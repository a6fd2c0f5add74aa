// The account's visibility on the server, its login tokens (a new temporary
// one, or the one of the current login) and the upgrade of a local account
// to a registered one. The rest of the class is in Account.cpp.
#include <utility>

#include <boost/format.hpp>

#include "account/AccountWire.h"
#include "account/async/AccountErrors.h"
#include "account/login/ILocalDevice.h"
#include "account/login/LoginKey.h"
#include "account/login/LoginSecretCreator.h"
#include "account/login/LoginTokenCreator.h"
#include "account/login/RegisterUserAccountLegacy.h"
#include "account/session/AccountSession.h"
#include "crypto/IBuddyDataEncryption.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/resources/StringTable.h"
// Last: inside namespace Detail the class name Account hides the namespace
// Account that the headers above refer to.
#include "account/login/Account.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
using qxguibackend::Account::LoginState;

using namespace AccountWire::Visibility;

// Seconds a temporary token stays valid on the master.
constexpr std::uint32_t TemporaryTokenLifetime = 60;
constexpr std::int32_t NoAnswerTextId = 1923;

using AccountErrors::Backend;

ErrorCode NotNow() { return AccountErrors::Make(AccountErrors::AccountState::NotNow); }
ErrorCode AccountGone() { return AccountErrors::Make(Backend::InternalFailure); }
ErrorCode NoAnswer() { return AccountErrors::Make(Backend::NoAnswer, qxhelper::GetLocalizedText(NoAnswerTextId)); }
// A send that the sender refused: its handlers never run, so the caller is
// answered here instead of waiting for ever.
ErrorCode Refused() { return AccountErrors::Make(Backend::NotSent); }

void PostOutcome(const boost::shared_ptr<qxclientbase::IDispatcher>& frontend,
                 const std::shared_ptr<qxguibackend::Account::SuccessCallback>& callback, const ErrorCode* error)
{
    if (!callback)
        return;
    if (error)
        frontend->Post([callback, copy = *error] { callback->OnError(copy); });
    else
        frontend->Post([callback] { callback->OnResult(Success()); });
}
} // namespace

// ---------------------------------------------------------------- visibility

void Account::SetVisibility(AccountVisibility visibility, std::shared_ptr<SuccessCallback> callback)
{
    const Strong self = shared_from_this();
    m_backend->Post([self, visibility, callback] { self->SetVisibilityInternal(visibility, callback); });
}

void Account::SetVisibilityInternal(AccountVisibility visibility, const std::shared_ptr<SuccessCallback>& callback)
{
    if (!IsConnected())
    {
        qxhelper::LogMessage(L"Account::SetVisibility: Account is not logged in anymore.", qxhelper::LogLevelVerbose);
        PostError(callback, NotNow());
        return;
    }
    if (m_waitingForVisibilityAnswer)
    {
        qxhelper::LogMessage(L"Account::SetVisibility: Already waiting for response.", qxhelper::LogLevelError);
        PostError(callback, NotNow());
        return;
    }
    if (visibility == GetVisibility())
    {
        // Nothing to change on the server; the caller still hears that the
        // visibility it asked for is the one in force.
        PostSuccess(callback);
        return;
    }

    // The handlers run on the back-end dispatcher (the sender's). They hold
    // the account weakly and the front end strongly, so that the caller is
    // answered even when the account went away meanwhile.
    const Weak weak = shared_from_this();
    const auto frontend = m_frontend;
    auto onAnswer = [weak, frontend, visibility, callback](const qxhelper::BCommandPtr&, const std::wstring&)
    {
        const auto self = weak.lock();
        if (!self)
        {
            PostOutcome(frontend, callback, nullptr);
            return;
        }
        self->m_waitingForVisibilityAnswer = false;
        self->m_visibility.store(static_cast<std::uint32_t>(visibility));
        if (const auto key = self->CurrentLoginKey())
            key->StoreVisibility(visibility);
        frontend->Post(
            [self, callback]
            {
                if (callback)
                    callback->OnResult(Success());
                self->m_visibilityChanged(self->GetVisibility());
            });
    };
    auto onError = [weak, frontend, callback](const qxhelper::BCommandPtr& answer, const ErrorCode& error)
    {
        const auto self = weak.lock();
        PostOutcome(frontend, callback, &error);
        if (!self)
            return;
        self->m_waitingForVisibilityAnswer = false;
        const std::uint32_t code = answer ? answer->GetParamValue<std::uint32_t>(ParamResultCode).second : 0;
        qxhelper::LogFormat(boost::wformat(L"Account::SetVisibility: setting visibility failed: %1%") % code,
                            qxhelper::LogLevelError);
        if (code == static_cast<std::uint32_t>(AccountErrors::Master::SessionInvalid))
            self->Relogin();
    };
    auto onFailure = [weak, frontend, callback](std::uint8_t)
    {
        qxhelper::LogMessage(L"Account::SetVisibility: setting visibility timed out", qxhelper::LogLevelError);
        if (const auto self = weak.lock())
            self->m_waitingForVisibilityAnswer = false;
        const ErrorCode error = NoAnswer();
        PostOutcome(frontend, callback, &error);
    };

    qxhelper::BCommand command(TypeVisibility);
    command.AddParamValue(ParamDeviceId, static_cast<std::uint32_t>(m_localDevice->GetDeviceId()));
    command.AddParamValue(ParamVisibility, qxguibackend::Account::VisibilityToWire(visibility));
    m_waitingForVisibilityAnswer = true;
    if (!m_sender->SendSessionBuddyCommand(command, onAnswer, onError, onFailure))
    {
        m_waitingForVisibilityAnswer = false;
        qxhelper::LogMessage(L"Account::SetVisibility: sending the visibility failed", qxhelper::LogLevelError);
        PostError(callback, Refused());
    }
}

// ---------------------------------------------------------------- tokens

void Account::CreateTemporaryToken(std::shared_ptr<LoginTokenCallback> callback)
{
    const Weak weak = shared_from_this();
    m_backend->Post(
        [weak, callback]
        {
            if (!callback)
            {
                qxhelper::LogMessage(L"Account::CreateTemporaryToken: no callback", qxhelper::LogLevelCritical);
                return;
            }
            const auto self = weak.lock();
            if (!self)
            {
                callback->OnError(AccountGone());
                return;
            }
            self->CreateTemporaryTokenInternal(callback);
        });
}

void Account::CreateTemporaryTokenInternal(const std::shared_ptr<LoginTokenCallback>& callback)
{
    const auto session = CurrentSession();
    const auto data = session ? session->GetSessionData() : nullptr;
    if (!data || data->GetState() != 1)
    {
        callback->OnError(NotNow());
        return;
    }
    const auto encryption = data->GetBuddyDataEncryption();
    if (!encryption)
    {
        qxhelper::LogMessage(L"Account::CreateTemporaryToken: no account key", qxhelper::LogLevelError);
        callback->OnError(AccountGone());
        return;
    }
    const LoginSecretCreator secret(data->GetAccountId());
    const auto wrapped = encryption->ExportAccountKeyWrappedByPassword(secret.GetTokenText());
    boost::optional<qxhelper::ByteArrayTuple> keyBlob;
    if (std::get<0>(wrapped) != 0)
        keyBlob = wrapped;
    LoginTokenCreator(m_sender).CreateLimitedToken(TemporaryTokenLifetime, secret, keyBlob, m_frontend, callback);
}

void Account::GetCurrentToken(std::shared_ptr<LoginTokenCallback> callback)
{
    if (!callback)
    {
        qxhelper::LogMessage(L"Account::GetCurrentToken: no callback", qxhelper::LogLevelCritical);
        return;
    }
    const Weak weak = shared_from_this();
    m_backend->Post(
        [weak, callback]
        {
            const auto self = weak.lock();
            if (!self)
            {
                callback->OnError(NotNow());
                return;
            }
            self->GetCurrentTokenInternal(callback);
        });
}

void Account::GetCurrentTokenInternal(const std::shared_ptr<LoginTokenCallback>& callback)
{
    const std::shared_ptr<LoginKey> key = CurrentLoginKey();
    if (key && key->HasToken())
    {
        callback->OnResult(key->GetLoginToken());
        return;
    }
    if (!key)
    {
        const LoginState state = GetLoginState();
        if (state != LoginState::LoggingInOffline && state != LoginState::LoggingIn)
        {
            callback->OnError(NotNow());
            return;
        }
    }
    else if (IsConnected() && !IsLoginRunning() && !m_loginTokenPending)
    {
        // Logged in with a key that has no token and none is being made (a
        // console login): nothing would ever answer the caller.
        callback->OnError(NotNow());
        return;
    }
    // A key is stored while a login runs or waits to run, or while the
    // token of the login is being made: its outcome answers the caller.
    m_waitingTokenCallbacks.push_back(callback);
}

void Account::AnswerWaitingTokenCallbacks(const LoginToken* token, const ErrorCode& error)
{
    auto waiting = std::move(m_waitingTokenCallbacks);
    m_waitingTokenCallbacks.clear();
    for (const auto& callback : waiting)
    {
        if (token)
            callback->OnResult(*token);
        else
            callback->OnError(error);
    }
}

// ---------------------------------------------------------------- account upgrade

void Account::UpgradeLocalAccount(std::shared_ptr<qxguibackend::Account::IAccountRegistrationData> data,
                                  std::shared_ptr<SuccessCallback> callback)
{
    if (!callback)
    {
        qxhelper::LogMessage(L"Account::UpgradeLocalAccount: callback missing", qxhelper::LogLevelCritical);
        return;
    }
    if (GetLoginState() != LoginState::LoggedOut)
    {
        qxhelper::LogMessage(L"Account::UpgradeLocalAccount: not ready", qxhelper::LogLevelCritical);
        PostError(callback, NotNow());
        return;
    }
    if (!data)
    {
        qxhelper::LogMessage(L"Account::UpgradeLocalAccount: registration data missing", qxhelper::LogLevelCritical);
        PostError(callback, NotNow());
        return;
    }
    const std::weak_ptr<qxguibackend::Account::IAccount> account = shared_from_this();
    std::make_shared<RegisterUserAccountLegacy>(callback, m_frontend, m_backend, account, std::move(data),
                                                m_registrationIpc, m_registrationSettings)
        ->Start();
}

} // namespace Detail
} // namespace qxguibackend
