#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <boost/noncopyable.hpp>

#include "account/login/IAccount.h"
#include "account/login/exchange/IAccountSlot.h"

namespace qxguibackend
{
namespace Detail
{

// The login under way: the account slot it runs in, the callback it owes
// its outcome, a logout that came while it ran and how often a lost
// connection restarted it. The back-end dispatcher's own.
class AccountLoginAttempt : private boost::noncopyable
{
public:
    // Restarts after a lost keep-alive connection before the login fails.
    static constexpr std::uint32_t MaxRestarts = 5;

    void SetSlot(std::shared_ptr<IAccountSlot> slot) { m_slot = std::move(slot); }
    bool HasSlot() const { return m_slot != nullptr; }
    const std::shared_ptr<IAccountSlot>& Slot() const { return m_slot; }
    void DropSlot() { m_slot.reset(); }
    // A slot is there and its login runs.
    bool IsRunning() const { return m_slot && m_slot->HasLogin(); }
    bool IsAtTwoFactorStep() const { return m_slot && m_slot->IsTfaPending(); }

    void SetCallback(std::shared_ptr<Account::LoginResultCallback> callback) { m_callback = std::move(callback); }
    const std::shared_ptr<Account::LoginResultCallback>& Callback() const { return m_callback; }
    // The callback is owed once: taken, it is gone.
    std::shared_ptr<Account::LoginResultCallback> TakeCallback() { return std::exchange(m_callback, nullptr); }

    // A logout came while the slot could not cancel: the login's answer is
    // turned into a failure.
    void RequestCancel() { m_cancelRequested = true; }
    bool IsCancelRequested() const { return m_cancelRequested; }

    // False once the restarts are used up; else counts one.
    bool CountRestart()
    {
        if (m_restarts >= MaxRestarts)
            return false;
        ++m_restarts;
        return true;
    }
    // The login ended: the next one starts afresh.
    void ResetCounters()
    {
        m_restarts = 0;
        m_cancelRequested = false;
    }
    void ResetRestarts() { m_restarts = 0; }

private:
    std::shared_ptr<IAccountSlot> m_slot;
    std::shared_ptr<Account::LoginResultCallback> m_callback;
    std::uint32_t m_restarts = 0;
    bool m_cancelRequested = false;
};

} // namespace Detail
} // namespace qxguibackend
