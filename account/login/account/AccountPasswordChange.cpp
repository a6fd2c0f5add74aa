/*
 * Changes the account's password through a chain of two commands, each sent from the handler of
 * the one before. Start asks for the salt; its answer builds the secrets of both passwords, wraps
 * the account key anew and sends the change; the last answer tells the hook and then the caller.
 * Both commands share the same error and failure handlers, so whichever step fails ends the chain
 * with one posted error.
 */
#include "account/login/account/AccountPasswordChange.h"

#include <utility>

#include "account/AccountWire.h"
#include "account/async/AccountErrors.h"
#include "account/login/account/AccountOutcomes.h"
#include "account/login/credentials/LoginSecretCreator.h"
#include "account/session/IAccountSessionData.h"
#include "account/session/ISender.h"
#include "crypto/IBuddyDataEncryption.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Detail
{

using namespace AccountWire::AccountCommands;

AccountPasswordChange::AccountPasswordChange(std::shared_ptr<ISender> sender,
                                             boost::shared_ptr<qxclientbase::IDispatcher> frontend)
    : m_sender(std::move(sender)), m_frontend(std::move(frontend))
{
}

void AccountPasswordChange::Start(const std::wstring& newPassword, const std::wstring& currentPassword,
                                  const std::shared_ptr<Account::SuccessCallback>& callback, Hooks hooks)
{
    // Handlers capture this weak pointer instead of the object, so a pending command doesn't
    // prolong its life; shared_from_this requires that a shared_ptr already owns the object.
    const std::weak_ptr<AccountPasswordChange> weak = shared_from_this();
    auto onError = [weak, callback](const qxhelper::BCommandPtr&, const ErrorCode& error)
    {
        if (const auto self = weak.lock())
            PostError(self->m_frontend, callback, error);
    };
    auto onFailure = [weak, callback](std::uint8_t)
    {
        if (const auto self = weak.lock())
            PostError(self->m_frontend, callback, NoAnswerError());
    };
    auto onFinalAnswer =
        [weak, newPassword, callback, taken = hooks.taken](const qxhelper::BCommandPtr&, const std::wstring&)
    {
        const auto self = weak.lock();
        if (!self)
            return;
        // The hook runs directly in the answer, before the success is posted, so the account has
        // taken over the new password by the time the caller hears of it.
        if (taken)
            taken(newPassword);
        PostSuccess(self->m_frontend, callback);
    };
    auto onSalt = [weak, newPassword, currentPassword, callback, onError, onFailure, onFinalAnswer,
                   sessionData = hooks.sessionData](const qxhelper::BCommandPtr& answer, const std::wstring&)
    {
        const auto self = weak.lock();
        if (!self)
            return;
        // Asked for only now, since the session may have changed while the salt was under way. A
        // missing hook, missing data or missing encryption all end in the same InternalFailure,
        // before anything is changed on the server.
        const auto data = sessionData ? sessionData() : nullptr;
        const auto encryption = data ? data->GetBuddyDataEncryption() : nullptr;
        if (!encryption)
        {
            PostError(self->m_frontend, callback, AccountErrors::Make(AccountErrors::Backend::InternalFailure));
            return;
        }
        const qxhelper::ByteArrayTuple salt = answer->GetParam(ParamSalt);
        const std::uint32_t accountId = data->GetAccountId();
        const LoginSecretCreator newSecret(accountId, newPassword);
        // The current password is combined with the salt just received, while the new secret is
        // given none and supplies its own. That one has to travel with the new verifier, as
        // ParamSalt below.
        const LoginSecretCreator currentSecret(accountId, currentPassword, salt);
        if (!newSecret.IsValid() || !currentSecret.IsValid())
        {
            qxhelper::LogMessage(L"Account::ChangePassword: creating password verifier failed",
                                 qxhelper::LogLevelError);
            PostError(self->m_frontend, callback, AccountErrors::Make(AccountErrors::Backend::InternalFailure));
            return;
        }
        // The account key is wrapped with the new password and sent in the same command as the new
        // verifier, so both change together.
        const auto keyBlob = encryption->ExportAccountKeyWrappedByPassword(newPassword);
        qxhelper::BCommand change(TypePasswordChange);
        change.AddParamValue(ParamPasswordChangeFlag, static_cast<std::uint32_t>(1));
        change.AddParamByteArray(ParamVerifier, newSecret.GetVerifier());
        change.AddParamByteArray(ParamSalt, newSecret.GetSalt());
        change.AddParamByteArray(ParamCurrentVerifier, currentSecret.GetVerifier());
        change.AddParamByteArray(ParamKeyBlob, keyBlob);
        // A refused send runs none of the three handlers, so this is the only answer the caller
        // gets.
        if (!self->m_sender->SendSessionBuddyCommand(change, onFinalAnswer, onError, onFailure))
            PostError(self->m_frontend, callback, SendRefusedError());
    };
    qxhelper::BCommand request(TypePasswordSalt);
    if (!m_sender->SendSessionBuddyCommand(request, onSalt, onError, onFailure))
        PostError(m_frontend, callback, SendRefusedError());
}

} // namespace Detail
} // namespace qxguibackend
