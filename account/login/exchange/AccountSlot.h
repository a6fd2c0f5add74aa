#pragma once

#include <cstdint>
#include <memory>

#include "account/login/exchange/IAccountSlot.h"
#include "foundation/locks/Mutex.h"

namespace qxguibackend
{
namespace Detail
{

class ILocalDevice;

// Runs the account authentications of one local device, one at a time: a new
// Authenticate replaces a running login, whose caller then gets the cancel
// error (9) and nothing further. Always owned by a shared pointer
// (Authenticate throws bad_weak_ptr otherwise).
class AccountSlot : public IAccountSlot, public std::enable_shared_from_this<AccountSlot>
{
public:
    explicit AccountSlot(std::shared_ptr<ILocalDevice> localDevice);
    ~AccountSlot() override;
    AccountSlot(const AccountSlot&) = delete;
    AccountSlot& operator=(const AccountSlot&) = delete;

    void Authenticate(std::shared_ptr<ISender> sender,
                      boost::shared_ptr<qxclientbase::IDispatcher> challengeDispatcher,
                      boost::shared_ptr<qxclientbase::IDispatcher> stepDispatcher,
                      std::shared_ptr<LoginKey> loginKey, std::int32_t onlineState, std::uint32_t clientValue,
                      ResultCallback onResult, ErrorCallback onError,
                      std::shared_ptr<Account::ILoginStatistics> statistics, bool clientFlag) override;
    bool HasLogin() override;
    bool IsTfaPending() override;
    bool CancelLogin() override;
    void Reserved() override;

private:
    struct Attempt;

    // Whether the attempt is still the slot's latest one.
    bool IsCurrent(const std::shared_ptr<Attempt>& attempt);
    // Drops the login that just ended, unless a newer one replaced it.
    void EndLogin(const std::shared_ptr<Attempt>& attempt);

    std::shared_ptr<ILocalDevice> m_localDevice;
    // The outcome callbacks run on the login's threads while the account
    // asks HasLogin on its own.
    qxhelper::Mutex m_mutex;
    std::shared_ptr<AccountLogin> m_currentLogin QX_GUARDED_BY(m_mutex);
    std::shared_ptr<Attempt> m_currentAttempt QX_GUARDED_BY(m_mutex);
};

} // namespace Detail
} // namespace qxguibackend
