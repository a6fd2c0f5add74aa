/*
 * Turns a prepared login secret and a wrapped key into one command, sends it through the session,
 * and hands the outcome to a callback as a token or an error. The three public entry points only
 * choose a lifetime and a flag; one shared routine checks the input, fills the command and sets up
 * the handlers for answer, error and timeout. Those handlers own copies of what they need, so a
 * request under way depends neither on this object nor on the caller's secret. Failures found
 * before or while handing over the command are reported directly on the calling thread, while the
 * handlers go through the dispatcher if there is one.
 */
#include "account/login/credentials/LoginTokenCreator.h"

#include <string>
#include <utility>

#include "account/AccountWire.h"
#include "account/async/AccountErrors.h"
#include "account/session/ISender.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
using TokenCallback = LoginTokenCreator::TokenCallback;

// A null callback is allowed: the request still runs, but its outcome reaches nobody.
void Report(const std::shared_ptr<TokenCallback>& callback, const ErrorCode& error)
{
    if (callback)
        callback->OnError(error);
}

// The error is captured by value because the posted call may run after the caller's object is
// gone. Without a dispatcher the callback runs on the thread that brought the failure.
void PostError(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
               const std::shared_ptr<TokenCallback>& callback, const ErrorCode& error)
{
    if (!dispatcher)
        return Report(callback, error);
    dispatcher->Post([callback, error] { Report(callback, error); });
}
} // namespace

LoginTokenCreator::LoginTokenCreator(std::shared_ptr<ISender> sender) : m_sender(std::move(sender)) {}

void LoginTokenCreator::CreateToken(const LoginSecretCreator& secret,
                                    const boost::optional<qxhelper::ByteArrayTuple>& wrappedKey,
                                    const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                                    const std::shared_ptr<TokenCallback>& callback) const
{
    DoCreateToken(0, false, secret, wrappedKey, dispatcher, callback);
}

void LoginTokenCreator::CreateLimitedToken(std::uint32_t lifetime, const LoginSecretCreator& secret,
                                           const boost::optional<qxhelper::ByteArrayTuple>& wrappedKey,
                                           const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                                           const std::shared_ptr<TokenCallback>& callback) const
{
    // A lifetime of 0 is not a token that ends at once: it produces the same command as
    // CreateToken.
    DoCreateToken(lifetime, false, secret, wrappedKey, dispatcher, callback);
}

void LoginTokenCreator::CreateMarkedToken(const LoginSecretCreator& secret,
                                          const boost::optional<qxhelper::ByteArrayTuple>& wrappedKey,
                                          const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                                          const std::shared_ptr<TokenCallback>& callback) const
{
    DoCreateToken(0, true, secret, wrappedKey, dispatcher, callback);
}

void LoginTokenCreator::DoCreateToken(std::uint32_t lifetime, bool marked, const LoginSecretCreator& secret,
                                      const boost::optional<qxhelper::ByteArrayTuple>& wrappedKey,
                                      const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                                      const std::shared_ptr<TokenCallback>& callback) const
{
    if (!secret.IsValid())
    {
        qxhelper::LogMessage(L"Account::CreateLoginToken: invalid secret creator", qxhelper::LogLevelCritical);
        return Report(callback, AccountErrors::Make(AccountErrors::Backend::InternalFailure));
    }
    // This check must stay ahead of the command, which dereferences the optional.
    if (!wrappedKey)
    {
        qxhelper::LogMessage(L"Account::CreateLoginToken: secret key missing", qxhelper::LogLevelCritical);
        return Report(callback, AccountErrors::Make(AccountErrors::Backend::InternalFailure));
    }

    qxhelper::BCommand command(AccountWire::LoginToken::TypeCreateToken);
    namespace Wire = AccountWire::LoginToken;
    command.AddParamByteArray(Wire::ParamSalt, secret.GetSalt());
    command.AddParamByteArray(Wire::ParamVerifier, secret.GetVerifier());
    command.AddParamString(Wire::ParamTokenSecret, secret.GetTokenSecret());
    command.AddParamByteArray(Wire::ParamWrappedKey, *wrappedKey);
    // The two parameters go together or not at all: 60 sends the flag byte 1 and the value 60,
    // while 0 sends neither.
    if (lifetime != 0)
    {
        command.AddParamValue(Wire::ParamHasLifetime, std::uint8_t(1));
        command.AddParamValue(Wire::ParamLifetime, lifetime);
    }
    if (marked)
        command.AddParamValue(Wire::ParamMarked, MarkedTokenValue);

    // The secret is only borrowed for this call and may be gone when the answer arrives, so both
    // strings are copied for the handler.
    const std::wstring tokenText = secret.GetTokenText();
    const std::wstring tokenSecret = secret.GetTokenSecret();
    auto onAnswer =
        [dispatcher, callback, tokenText, tokenSecret](const qxhelper::BCommandPtr& answer, const std::wstring&)
    {
        Account::LoginToken token;
        // The id is unsigned on the wire but signed in the token. AccountLogin casts it back when
        // it logs in, so 4294967295 is held as -1 here and sent as 4294967295 again.
        token.TokenId = static_cast<std::int32_t>(
            answer ? answer->GetParamValue<std::uint32_t>(AccountWire::LoginToken::ParamTokenId).second : 0);
        token.TokenText = tokenText;
        token.TokenSecret = tokenSecret;
        auto deliver = [callback, token]
        {
            if (callback)
                callback->OnResult(token);
        };
        if (dispatcher)
            dispatcher->Post(deliver);
        else
            deliver();
    };
    auto onError = [dispatcher, callback](const qxhelper::BCommandPtr&, const ErrorCode& error) {
        PostError(dispatcher, callback, AccountErrors::Make(AccountErrors::Backend::ServerRefused, error.GetMessage()));
    };
    auto onTimeout = [dispatcher, callback](std::uint8_t)
    { PostError(dispatcher, callback, AccountErrors::Make(AccountErrors::Backend::NoAnswer)); };
    // A missing sender and a refused send end alike. This report bypasses the dispatcher, so the
    // callback can run before the Create call returns.
    if (!m_sender || !m_sender->SendSessionBuddyCommand(command, onAnswer, onError, onTimeout))
        Report(callback, AccountErrors::Make(AccountErrors::Backend::NotSent));
}

} // namespace Detail
} // namespace qxguibackend
