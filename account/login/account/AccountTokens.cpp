/*
 * Makes login tokens for the account and hands them to those who asked. Each token starts from a
 * secret made for the account id, whose token text wraps the account key before LoginTokenCreator
 * sends the request. A temporary token goes straight to its callback, while the token made after a
 * login is first stored and then given to the callbacks gathered by Wait. The being-made flag
 * spans that second path, from before the request until its answer.
 */
#include "account/login/account/AccountTokens.h"

#include <utility>

#include <boost/optional.hpp>

#include "account/async/AccountErrors.h"
#include "account/login/credentials/LoginSecretCreator.h"
#include "account/login/credentials/LoginTokenCreator.h"
#include "account/login/machine/IAccountLoginStateMachine.h"
#include "account/session/IAccountSessionData.h"
#include "account/session/SessionStateBase.h"
#include "crypto/IBuddyDataEncryption.h"
#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
// Seconds a temporary token stays valid on the master.
constexpr std::uint32_t TemporaryTokenLifetime = 60;
} // namespace

AccountTokens::AccountTokens(std::shared_ptr<ISender> sender, boost::shared_ptr<qxclientbase::IDispatcher> frontend,
                             boost::shared_ptr<qxclientbase::IDispatcher> backend)
    : m_sender(std::move(sender)), m_frontend(std::move(frontend)), m_backend(std::move(backend))
{
}

void AccountTokens::CreateTemporary(const std::shared_ptr<const Account::IAccountSessionData>& data,
                                    const std::shared_ptr<LoginTokenCallback>& callback)
{
    // Missing data and a session that isn't connected are treated alike: the caller is told NotNow
    // and no request is made.
    if (!data || data->GetState() != SessionStateBase::StateNumberConnected)
    {
        callback->OnError(AccountErrors::Make(AccountErrors::AccountState::NotNow));
        return;
    }
    const auto encryption = data->GetBuddyDataEncryption();
    if (!encryption)
    {
        qxhelper::LogMessage(L"AccountTokens::CreateTemporary: no account key", qxhelper::LogLevelError);
        callback->OnError(AccountErrors::Make(AccountErrors::Backend::InternalFailure));
        return;
    }
    const LoginSecretCreator secret(data->GetAccountId());
    // The secret's own token text serves as the password here, so the wrapped key can be opened by
    // whoever holds the token, without the account's password.
    const auto wrapped = encryption->ExportAccountKeyWrappedByPassword(secret.GetTokenText());
    boost::optional<qxhelper::ByteArrayTuple> keyBlob;
    // A first element of 0 means there is no wrapped key to send; the optional then stays empty
    // and the token is requested without one.
    if (std::get<0>(wrapped) != 0)
        keyBlob = wrapped;
    LoginTokenCreator(m_sender).CreateLimitedToken(TemporaryTokenLifetime, secret, keyBlob, m_frontend, callback);
}

void AccountTokens::CreateAfterLogin(std::uint32_t accountId,
                                     const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                                     const std::shared_ptr<Account::IAccountLoginStateMachine>& machine,
                                     std::function<void(const LoginToken&)> store)
{
    // If the object is gone when the answer comes, the token is neither stored nor passed on.
    const std::weak_ptr<AccountTokens> weak = shared_from_this();
    auto tokenCallback = std::make_shared<LoginTokenCallback>(
        [weak, store](const LoginToken& token)
        {
            const auto self = weak.lock();
            if (!self)
                return;
            // Stored before the flag falls and the waiting callbacks run, so a callback that looks
            // up the login's token finds it in place.
            if (store)
                store(token);
            self->m_beingMade = false;
            // The error is only a filler here: Answer ignores it when a token is given.
            self->Answer(&token, AccountErrors::Make(AccountErrors::Backend::None));
        },
        [weak](const ErrorCode& error)
        {
            qxhelper::LogMessage(L"Account::LoginInternal: Creating a login token failed", qxhelper::LogLevelError);
            const auto self = weak.lock();
            if (!self)
                return;
            self->m_beingMade = false;
            self->Answer(nullptr, error);
        });
    const LoginSecretCreator secret(accountId);
    // The encryption is used unchecked, so the caller must pass one that isn't null.
    const auto keyBlob = encryption->ExportAccountKeyWrappedByPassword(secret.GetTokenText());
    // Set before the request: a refused send answers at once, inside it.
    m_beingMade = true;
    if (machine && machine->IsSsoLoginTokenSaveNeeded())
    {
        // Held weakly, so the request doesn't keep the login's machine alive. If the machine is
        // gone, only the single sign-on save is skipped; the token still reaches tokenCallback.
        const std::weak_ptr<Account::IAccountLoginStateMachine> weakMachine = machine;
        auto ssoCallback = std::make_shared<LoginTokenCallback>(
            [weakMachine, tokenCallback](const LoginToken& token)
            {
                if (const auto target = weakMachine.lock())
                    target->SaveSsoLoginToken(token);
                tokenCallback->OnResult(token);
            },
            [tokenCallback](const ErrorCode& error) { tokenCallback->OnError(error); });
        LoginTokenCreator(m_sender).CreateMarkedToken(secret, keyBlob, m_backend, ssoCallback);
        return;
    }
    LoginTokenCreator(m_sender).CreateToken(secret, keyBlob, m_backend, tokenCallback);
}

// The callback must not be null, since Answer calls it unchecked. It stays in the list until the
// next Answer.
void AccountTokens::Wait(const std::shared_ptr<LoginTokenCallback>& callback) { m_waiting.push_back(callback); }

void AccountTokens::Answer(const LoginToken* token, const ErrorCode& error)
{
    // The list is moved out before any callback runs, so a callback may call Wait again without
    // disturbing the loop. For example, with two waiting and the first one waiting anew, this
    // round still answers two and the new entry stays for the next Answer.
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const auto& callback : waiting)
    {
        if (token)
            callback->OnResult(*token);
        else
            callback->OnError(error);
    }
}

} // namespace Detail
} // namespace qxguibackend
