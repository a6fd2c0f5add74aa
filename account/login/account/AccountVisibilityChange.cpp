/*
 * Changes the account's visibility on the server and keeps the value last known to be in force.
 * Request turns away what can't or needn't be sent, then sends one command and marks itself
 * waiting, so that a single change is under way at a time. The stored value moves only when the
 * server accepts, after which the caller and the connected handlers are told on the front-end
 * dispatcher. Every way the command can end clears the waiting mark, since a mark left standing
 * would block later requests.
 */
#include "account/login/account/AccountVisibilityChange.h"

#include <utility>

#include <boost/format.hpp>

#include "account/AccountWire.h"
#include "account/async/AccountErrors.h"
#include "account/login/ILocalDevice.h"
#include "account/login/account/AccountOutcomes.h"
#include "account/session/ISender.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Detail
{

using namespace AccountWire::Visibility;

AccountVisibilityChange::AccountVisibilityChange(boost::shared_ptr<qxclientbase::IDispatcher> frontend,
                                                 std::shared_ptr<ISender> sender,
                                                 std::shared_ptr<ILocalDevice> localDevice)
    : m_frontend(std::move(frontend)), m_sender(std::move(sender)), m_localDevice(std::move(localDevice))
{
}

boost::signals2::connection AccountVisibilityChange::Connect(Account::IAccount::VisibilityHandler handler)
{
    return m_changed.connect(std::move(handler));
}

void AccountVisibilityChange::DisconnectAll() { m_changed.disconnect_all_slots(); }

AccountVisibilityChange::AccountVisibility AccountVisibilityChange::Get() const
{
    return static_cast<AccountVisibility>(m_visibility.load());
}

// Sets the value without telling the connected handlers; only an accepted Request raises the
// signal.
void AccountVisibilityChange::Store(AccountVisibility visibility)
{
    m_visibility.store(static_cast<std::uint32_t>(visibility));
}

void AccountVisibilityChange::Request(AccountVisibility visibility, bool connected,
                                      const std::shared_ptr<Account::SuccessCallback>& callback, Hooks hooks)
{
    if (!connected)
    {
        qxhelper::LogMessage(L"Account::SetVisibility: Account is not logged in anymore.", qxhelper::LogLevelVerbose);
        PostError(m_frontend, callback, AccountErrors::Make(AccountErrors::AccountState::NotNow));
        return;
    }
    // A second request isn't queued but refused with NotNow, even if it asks for the same
    // visibility as the one under way.
    if (m_waiting)
    {
        qxhelper::LogMessage(L"Account::SetVisibility: Already waiting for response.", qxhelper::LogLevelError);
        PostError(m_frontend, callback, AccountErrors::Make(AccountErrors::AccountState::NotNow));
        return;
    }
    if (visibility == Get())
    {
        // Nothing to change on the server; the caller still hears that the
        // visibility it asked for is the one in force.
        PostSuccess(m_frontend, callback);
        return;
    }

    const std::weak_ptr<AccountVisibilityChange> weak = shared_from_this();
    // Copied out so that the handlers can still answer the caller when the object itself is gone.
    const auto frontend = m_frontend;
    auto onAnswer =
        [weak, frontend, visibility, callback, taken = hooks.taken](const qxhelper::BCommandPtr&, const std::wstring&)
    {
        const auto self = weak.lock();
        if (!self)
        {
            // The server has accepted the change, so the caller hears success even though there is
            // no object left to store the value or signal it.
            PostSuccess(frontend, callback);
            return;
        }
        self->m_waiting = false;
        // Stored and reported to the hook before the post, so the front end already finds the new
        // value when it is told.
        self->Store(visibility);
        if (taken)
            taken(visibility);
        // Captures the object strongly, so it lives until the posted call has run and its signal
        // can be raised.
        frontend->Post(
            [self, callback]
            {
                if (callback)
                    callback->OnResult(Success());
                // Reads the value when the call runs, not when it was posted. If Store sets
                // another value in between, the handlers hear that later one, while the caller's
                // success still refers to its own request.
                self->m_changed(self->Get());
            });
    };
    auto onError = [weak, frontend, callback,
                    sessionInvalid = hooks.sessionInvalid](const qxhelper::BCommandPtr& answer, const ErrorCode& error)
    {
        const auto self = weak.lock();
        // Posted before the check for the object, so the caller hears the error in any case.
        PostError(frontend, callback, error);
        if (!self)
            return;
        self->m_waiting = false;
        // An error can come without an answer command; the code is then logged as 0.
        const std::uint32_t code = answer ? answer->GetParamValue<std::uint32_t>(ParamResultCode).second : 0;
        qxhelper::LogFormat(boost::wformat(L"Account::SetVisibility: setting visibility failed: %1%") % code,
                            qxhelper::LogLevelError);
        // This one code means the session itself is no longer accepted, so the account is told
        // through the hook, in addition to the caller's error.
        if (code == static_cast<std::uint32_t>(AccountErrors::Master::SessionInvalid) && sessionInvalid)
            sessionInvalid();
    };
    auto onFailure = [weak, frontend, callback](std::uint8_t)
    {
        qxhelper::LogMessage(L"Account::SetVisibility: setting visibility timed out", qxhelper::LogLevelError);
        if (const auto self = weak.lock())
            self->m_waiting = false;
        PostError(frontend, callback, NoAnswerError());
    };

    qxhelper::BCommand command(TypeVisibility);
    command.AddParamValue(ParamDeviceId, static_cast<std::uint32_t>(m_localDevice->GetDeviceId()));
    command.AddParamValue(ParamVisibility, Account::VisibilityToWire(visibility));
    // Set before the send, so that a handler run during the call would clear the mark and not have
    // it set again afterwards.
    m_waiting = true;
    if (!m_sender->SendSessionBuddyCommand(command, onAnswer, onError, onFailure))
    {
        // No handler will run after a refused send, so the mark has to be cleared here, or later
        // requests would be turned away as still waiting.
        m_waiting = false;
        qxhelper::LogMessage(L"AccountVisibilityChange::Request: sending the visibility failed", qxhelper::LogLevelError);
        PostError(m_frontend, callback, SendRefusedError());
    }
}

} // namespace Detail
} // namespace qxguibackend
