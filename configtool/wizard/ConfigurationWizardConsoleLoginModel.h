#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "configtool/backend/PartnerListLinks.h"
#include "configtool/wizard/IConsoleLoginModel.h"
#include "foundation/locks/Mutex.h"

namespace qxclientbase
{
class IDispatcher;
}
namespace qxguibackend
{
namespace Account
{
class AccountFactory;
class IAccount;
} // namespace Account
namespace Detail
{
class LoginKey;
}
} // namespace qxguibackend
namespace qxhelper
{
class ISettings;
}
namespace qxmodellocator
{
class IBackendRoot;
class SimplePListAccountClient;
} // namespace qxmodellocator
namespace qxpartnerlist
{
class IPartnerList;
}

namespace qxapplication
{

// The console login's model. Each login runs on a new account of its own
// with a simple session client, made and called on the main thread; the
// wizard thread waits for the outcome. The password lives in the login key
// only while the login runs and is overwritten when it ends.
class ConfigurationWizardConsoleLoginModel : public qxviewlayer::ConfigurationWizard::IConsoleLoginModel
{
public:
    // Makes the login's account for its session client on the given
    // front-end dispatcher (the tool: the account factory's short form with
    // feature mask 1).
    using AccountMaker = std::function<std::shared_ptr<qxguibackend::Account::IAccount>(
        const boost::shared_ptr<qxclientbase::IDispatcher>& frontend,
        const std::shared_ptr<qxmodellocator::SimplePListAccountClient>& client)>;

    // The tool's accounts for the console login: the factory's short form
    // (its own back-end strand, active, attached to the session client) with
    // feature mask 1.
    static AccountMaker AccountsFrom(std::shared_ptr<qxguibackend::Account::AccountFactory> factory);

    struct Timeouts
    {
        // For the backend's answer to the login (paused while the two-factor
        // prompt is open), for the logout of the root's account and for the
        // result model's wait for this device's computer entry.
        std::chrono::milliseconds login{std::chrono::seconds(30)};
        std::chrono::milliseconds logout{std::chrono::seconds(30)};
        std::chrono::milliseconds buddyId{std::chrono::seconds(20)};
    };

    // Empty when any of the first four is missing. The links are those of
    // each login's session client.
    static std::unique_ptr<ConfigurationWizardConsoleLoginModel> Create(
        AccountMaker makeAccount, const std::shared_ptr<qxmodellocator::IBackendRoot>& backendRoot,
        const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
        const std::shared_ptr<qxhelper::ISettings>& settings, const qxmodellocator::PartnerListLinks& links);
    static std::unique_ptr<ConfigurationWizardConsoleLoginModel> Create(
        AccountMaker makeAccount, const std::shared_ptr<qxmodellocator::IBackendRoot>& backendRoot,
        const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
        const std::shared_ptr<qxhelper::ISettings>& settings, const qxmodellocator::PartnerListLinks& links,
        const Timeouts& timeouts);

    ~ConfigurationWizardConsoleLoginModel() override;

    bool HasLoginResult() override;
    bool IsServiceLoggedIn() override;
    std::shared_ptr<qxviewlayer::ConfigurationWizard::ILoginResultModel> GetLoginResultModel() override;
    std::uint32_t GetMarrockID() override;
    void Logout() override;
    DoLoginResult DoLogin(const std::wstring& userName, std::wstring_view password,
                          const TfaChallengeCallback& askTfaCode) override;

private:
    struct LoginWait;

    ConfigurationWizardConsoleLoginModel(AccountMaker makeAccount,
                                         std::shared_ptr<qxmodellocator::IBackendRoot> backendRoot,
                                         boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                                         std::shared_ptr<qxhelper::ISettings> settings,
                                         qxmodellocator::PartnerListLinks links, const Timeouts& timeouts);

    // Main thread: a new client and account, and the login started on it.
    void StartLogin(const std::shared_ptr<LoginWait>& wait, const std::shared_ptr<qxguibackend::Detail::LoginKey>& key);
    // Wizard thread: until the login ends, its time passes or the user gives
    // up at the two-factor prompt.
    void WaitForLogin(const std::shared_ptr<LoginWait>& wait, const TfaChallengeCallback& askTfaCode);

    const AccountMaker m_makeAccount;
    const std::shared_ptr<qxmodellocator::IBackendRoot> m_backendRoot;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_dispatcher;
    const std::shared_ptr<qxhelper::ISettings> m_settings;
    const qxmodellocator::PartnerListLinks m_links;
    const Timeouts m_timeouts;

    // Written on the main thread (account, client, list) and on the wizard
    // thread (the rest), read on both.
    qxhelper::Mutex m_mutex;
    std::shared_ptr<qxguibackend::Account::IAccount> m_account QX_GUARDED_BY(m_mutex);
    std::shared_ptr<qxmodellocator::SimplePListAccountClient> m_client QX_GUARDED_BY(m_mutex);
    boost::shared_ptr<qxpartnerlist::IPartnerList> m_partnerList QX_GUARDED_BY(m_mutex);
    std::uint32_t m_marrockId QX_GUARDED_BY(m_mutex) = 0;
    DoLoginResult m_result QX_GUARDED_BY(m_mutex);
};

} // namespace qxapplication
