/*
 * Decides from the settings whether an automatic login runs and, if so, has a login state machine
 * built for the account and starts it in automatic mode. The one-time flag is asked first, and the
 * lasting setting counts only when that flag is off. The caller gets no result back: the outcome
 * shows only on the machine.
 */
#include "account/login/machine/AutoLogin.h"

#include <boost/format.hpp>

#include "account/login/credentials/AutoLoginFlags.h"
#include "account/login/machine/IAccountLoginStateMachine.h"
#include "account/login/machine/LoginObjectsBuilder.h"
#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Account
{

void AutoLogin::Login(const std::shared_ptr<IAccount>& account, const std::shared_ptr<ICredentialCache>& cache,
                      const std::shared_ptr<qxhelper::ISettings>& settings, bool idle,
                      const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                      const boost::shared_ptr<qxclientbase::IDispatcher>& secondDispatcher,
                      const std::shared_ptr<qxencrypt::ISecureNetwork>& secureNetwork,
                      const Detail::SsoLoginManagerFactory& ssoFactory)
{
    bool enabled = false;
    if (Account::IsOneTimeAutoLoginEnabled(settings))
    {
        enabled = true;
        Account::SetOneTimeAutoLogin(settings, false);
    }
    else
    {
        enabled = Account::IsAutoLoginEnabled(settings);
    }
    qxhelper::LogFormat(boost::wformat(L"AutoLogin::Login: enabled: %1%") % (enabled ? L"true" : L"false"),
                        qxhelper::LogLevelInfo);
    if (!enabled || !account)
        return;

    // Build may hand back a machine the account already has; StartMachine then does something only
    // if that one is still in NotStarted.
    const std::shared_ptr<IAccountLoginStateMachine> machine =
        Detail::LoginObjectsBuilder(dispatcher, secondDispatcher, account)
            .SetMode(IAccountLoginStateMachine::ModeAutomatic)
            .SetLoginKeyStorage(cache)
            .SetSecureNetwork(secureNetwork)
            .SetSsoLoginManagerFactory(ssoFactory)
            .Build();
    if (!machine)
        return;
    // Set before the start, because in automatic mode the machine can walk on to the login by
    // itself once started.
    machine->SetLoginKeyMode(idle ? 2 : 0);
    machine->StartMachine();
}

} // namespace Account
} // namespace qxguibackend
