#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "account/login/IAccount.h"
#include "foundation/threads/IDispatcher.h"

namespace qxguibackend
{
namespace Detail
{
class ILocalDevice;
class ISender;

// The account's visibility on the server: the value in force, which callers
// read on any thread, the one change that may wait for its answer at a time,
// and the signal that announces a change. Requests and their answers run on
// the back-end dispatcher; the answers hold the part weakly and the front
// end strongly, so that the caller is answered even when the account went
// away meanwhile.
class AccountVisibilityChange : public std::enable_shared_from_this<AccountVisibilityChange>, private boost::noncopyable
{
public:
    using AccountVisibility = Account::AccountVisibility;

    // What the account does with an answer, bound to it weakly.
    struct Hooks
    {
        // The server took the visibility: the login key keeps it too.
        std::function<void(AccountVisibility)> taken;
        // The server says the session is no longer valid.
        std::function<void()> sessionInvalid;
    };

    AccountVisibilityChange(boost::shared_ptr<qxclientbase::IDispatcher> frontend, std::shared_ptr<ISender> sender,
                            std::shared_ptr<ILocalDevice> localDevice);

    boost::signals2::connection Connect(Account::IAccount::VisibilityHandler handler);
    void DisconnectAll();

    AccountVisibility Get() const;
    // The visibility a login starts with.
    void Store(AccountVisibility visibility);
    // The login is over: an answer still on its way no longer holds up the
    // next change.
    void StopWaiting() { m_waiting = false; }

    void Request(AccountVisibility visibility, bool connected,
                 const std::shared_ptr<Account::SuccessCallback>& callback, Hooks hooks);

private:
    const boost::shared_ptr<qxclientbase::IDispatcher> m_frontend;
    const std::shared_ptr<ISender> m_sender;
    const std::shared_ptr<ILocalDevice> m_localDevice;
    std::atomic<std::uint32_t> m_visibility{0};
    // The back-end dispatcher's own.
    bool m_waiting = false;
    boost::signals2::signal<void(AccountVisibility)> m_changed;
};

} // namespace Detail
} // namespace qxguibackend
