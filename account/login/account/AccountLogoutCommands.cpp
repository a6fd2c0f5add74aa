/*
 * Sends the two commands that end a login on the server side: the logout of the session and the
 * deletion of a login token. Each is sent with three handlers, for an answer, an error and no
 * answer at all. A logout reports its outcome to the callback by way of the front-end dispatcher,
 * whereas a token deletion only writes it to the log.
 */
#include "account/login/account/AccountLogoutCommands.h"

#include <utility>

#include <boost/format.hpp>

#include "account/AccountWire.h"
#include "account/login/ILocalDevice.h"
#include "account/login/account/AccountOutcomes.h"
#include "account/session/ISender.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Detail
{

using namespace AccountWire::AccountCommands;

AccountLogoutCommands::AccountLogoutCommands(std::shared_ptr<ISender> sender,
                                             boost::shared_ptr<qxclientbase::IDispatcher> frontend,
                                             boost::shared_ptr<qxclientbase::IDispatcher> backend,
                                             std::shared_ptr<ILocalDevice> localDevice)
    : m_sender(std::move(sender)), m_frontend(std::move(frontend)), m_backend(std::move(backend)),
      m_localDevice(std::move(localDevice))
{
}

void AccountLogoutCommands::SendLogout(bool deleteSecret, const std::shared_ptr<Account::SuccessCallback>& callback)
{
    // Needs an owning shared pointer, or shared_from_this throws. The handlers hold only a weak
    // reference, so a pending logout does not keep this object alive; if it is gone when the
    // answer comes, the outcome is logged but the callback is not called.
    const std::weak_ptr<AccountLogoutCommands> weak = shared_from_this();
    auto onAnswer = [weak, callback](const qxhelper::BCommandPtr&, const std::wstring&)
    {
        qxhelper::LogMessage(L"Account::Logout: Account session terminated successfully", qxhelper::LogLevelInfo);
        if (const auto self = weak.lock())
            PostSuccess(self->m_frontend, callback);
    };
    auto onError = [weak, callback](const qxhelper::BCommandPtr&, const ErrorCode& error)
    {
        qxhelper::LogFormat(boost::wformat(L"Account::Logout: Failed with error: %1%") % error.GetId(),
                            qxhelper::LogLevelError);
        if (const auto self = weak.lock())
            PostError(self->m_frontend, callback, error);
    };
    auto onFailure = [weak, callback](std::uint8_t)
    {
        qxhelper::LogMessage(L"Account::Logout: timeout", qxhelper::LogLevelError);
        if (const auto self = weak.lock())
            PostError(self->m_frontend, callback, NoAnswerError());
    };
    // The device's reset does not wait for the server's answer, so it is posted even when the
    // logout then fails. The task holds the device itself and so does not depend on this object's
    // lifetime.
    const auto device = m_localDevice;
    m_backend->Post([device] { device->ResetAccount(); });
    qxhelper::BCommand command(TypeLogout);
    command.AddParamValue(ParamDeviceId, m_localDevice->GetDeviceId());
    // The wire asks the opposite question: deleteSecret true is sent as 0, false as 1.
    command.AddParamValue(ParamKeepSecret, static_cast<std::uint8_t>(deleteSecret ? 0 : 1));
    // A refused send is reported here, with an error different from the one for a missing answer.
    if (!m_sender->SendSessionBuddyCommand(command, onAnswer, onError, onFailure))
        PostError(m_frontend, callback, SendRefusedError());
}

void AccountLogoutCommands::DeleteToken(const Account::LoginToken& token, bool connected)
{
    qxhelper::BCommand command(TypeDeleteToken);
    command.AddParamValue(ParamTokenId, static_cast<std::uint32_t>(token.TokenId));
    command.AddParamString(ParamTokenText, token.TokenText);
    // These handlers capture nothing, so they may run after this object is gone.
    auto onAnswer = [](const qxhelper::BCommandPtr&, const std::wstring&)
    { qxhelper::LogMessage(L"Account::DeleteLoginSecret: Deleting token succeeded", qxhelper::LogLevelVerbose); };
    auto onError = [](const qxhelper::BCommandPtr&, const ErrorCode& error)
    {
        qxhelper::LogFormat(boost::wformat(L"Account::DeleteLoginSecret: Deleting token failed: %1%") %
                                error.GetMessage(),
                            qxhelper::LogLevelError);
    };
    auto onFailure = [](std::uint8_t)
    { qxhelper::LogMessage(L"Account::DeleteLoginSecret: Deleting token failed (timeout)", qxhelper::LogLevelError); };
    // With a connection the command travels in the session; without one it goes out through
    // SendCommand, and only then carries parameter 249.
    if (connected)
    {
        m_sender->SendSessionBuddyCommand(command, onAnswer, onError, onFailure);
        return;
    }
    command.SetParam249(AccountWire::LoginParam249);
    m_sender->SendCommand(command, onAnswer, onError, onFailure);
}

} // namespace Detail
} // namespace qxguibackend
