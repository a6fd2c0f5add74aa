#pragma once

#include <cstdint>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "account/login/exchange/AccountLogin.h"
#include "account/login/exchange/ILoginStatistics.h"
#include "account/session/ISender.h"
#include "foundation/threads/IDispatcher.h"

namespace qxguibackend
{
namespace Detail
{

class LoginKey;

// The local device's place for one running account authentication.
class IAccountSlot
{
public:
    using ResultCallback = AccountLogin::ResultCallback;
    using ErrorCallback = AccountLogin::ErrorCallback;

    virtual ~IAccountSlot() = default;

    // Starts one login; exactly one of the two callbacks runs, on the
    // threads of the login. The challenge dispatcher runs the two-factor
    // callback, the step dispatcher the login's own steps. The online state is
    // the wire visibility (1-4), the client value the account's feature mask.
    virtual void Authenticate(std::shared_ptr<ISender> sender,
                              boost::shared_ptr<qxclientbase::IDispatcher> challengeDispatcher,
                              boost::shared_ptr<qxclientbase::IDispatcher> stepDispatcher,
                              std::shared_ptr<LoginKey> loginKey, std::int32_t onlineState,
                              std::uint32_t clientValue, ResultCallback onResult, ErrorCallback onError,
                              std::shared_ptr<Account::ILoginStatistics> statistics, bool clientFlag) = 0;
    // A login is running.
    virtual bool HasLogin() = 0;
    // A login is running and waits for its two-factor code.
    virtual bool IsTfaPending() = 0;
    // A running login cannot be cancelled: always false.
    virtual bool CancelLogin() = 0;
    virtual void Reserved() = 0;
};

} // namespace Detail
} // namespace qxguibackend
