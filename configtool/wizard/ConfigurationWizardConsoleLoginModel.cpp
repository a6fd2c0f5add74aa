#include "configtool/wizard/ConfigurationWizardConsoleLoginModel.h"

#include <utility>

#include <boost/format.hpp>

#include "account/async/AccountErrors.h"
#include "account/async/ErrorCode.h"
#include "account/login/IAccount.h"
#include "account/login/account/AccountFactory.h"
#include "account/login/credentials/LoginKey.h"
#include "configtool/backend/IBackendRoot.h"
#include "configtool/backend/SimplePListAccountClient.h"
#include "configtool/console/OutsideText.h"
#include "configtool/wizard/LoginResultModel.h"
#include "configtool/wizard/WizardStop.h"
#include "foundation/logging/Log.h"
#include "foundation/locks/CondVar.h"
#include "foundation/threads/MainThreadCall.h"
#include "foundation/locks/MutexLock.h"
#include "settings/core/ISettings.h"

namespace qxapplication
{
using qxviewlayer::ConfigurationWizard::ILoginResultModel;
using qxviewlayer::ConfigurationWizard::InterruptibleWaitForFlag;
using qxviewlayer::ConfigurationWizard::InterruptibleWaitUntil;

namespace
{
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::milliseconds time)
{
    return std::chrono::steady_clock::now() + time;
}

// Overwrites the key's password when the login is over, however DoLogin
// ends; the account keeps the key for its session, and the tool's console
// login never logs in again with it.
struct KeyWipe
{
    std::shared_ptr<qxguibackend::Detail::LoginKey> key;
    ~KeyWipe()
    {
        if (key)
            key->ClearCredentials();
    }
};

// The wait for the end of a logout. The main thread sets the flag, the
// wizard thread waits for it; the callbacks hold it only weakly.
struct LogoutWait
{
    qxhelper::Mutex mutex;
    qxhelper::CondVar changed;
    bool done QX_GUARDED_BY(mutex) = false;

    void Set()
    {
        {
            qxhelper::MutexLock lock(mutex);
            done = true;
        }
        changed.SignalAll();
    }
};
} // namespace

// One login, between the main thread's callbacks and the waiting wizard
// thread. The waiter looks at the flags under the mutex, so an answer that
// arrives before the wait began is not lost, and nothing holds the mutex
// while handing work to the main thread.
struct ConfigurationWizardConsoleLoginModel::LoginWait
{
    qxhelper::Mutex mutex;
    qxhelper::CondVar changed;
    bool done QX_GUARDED_BY(mutex) = false;
    std::int32_t resultCode QX_GUARDED_BY(mutex) = Failed;
    std::string errorText QX_GUARDED_BY(mutex);
    // Set while the server waits for a two-factor code.
    TfaResponder tfaResponder QX_GUARDED_BY(mutex);

    void Complete(std::int32_t code, std::string text)
    {
        {
            qxhelper::MutexLock lock(mutex);
            if (done)
                return;
            done = true;
            resultCode = code;
            errorText = std::move(text);
        }
        changed.SignalAll();
    }

    void AskForCode(TfaResponder respond)
    {
        {
            qxhelper::MutexLock lock(mutex);
            tfaResponder = std::move(respond);
        }
        changed.SignalAll();
    }
};

ConfigurationWizardConsoleLoginModel::AccountMaker ConfigurationWizardConsoleLoginModel::AccountsFrom(
    std::shared_ptr<qxguibackend::Account::AccountFactory> factory)
{
    if (!factory)
        return nullptr;
    return [factory](const boost::shared_ptr<qxclientbase::IDispatcher>& frontend,
                     const std::shared_ptr<qxmodellocator::SimplePListAccountClient>& client)
    { return factory->CreateAccount(frontend, client, nullptr, 1, false); };
}

std::unique_ptr<ConfigurationWizardConsoleLoginModel> ConfigurationWizardConsoleLoginModel::Create(
    AccountMaker makeAccount, const std::shared_ptr<qxmodellocator::IBackendRoot>& backendRoot,
    const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
    const std::shared_ptr<qxhelper::ISettings>& settings, const qxmodellocator::PartnerListLinks& links)
{
    return Create(std::move(makeAccount), backendRoot, dispatcher, settings, links, Timeouts());
}

std::unique_ptr<ConfigurationWizardConsoleLoginModel> ConfigurationWizardConsoleLoginModel::Create(
    AccountMaker makeAccount, const std::shared_ptr<qxmodellocator::IBackendRoot>& backendRoot,
    const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
    const std::shared_ptr<qxhelper::ISettings>& settings, const qxmodellocator::PartnerListLinks& links,
    const Timeouts& timeouts)
{
    if (!makeAccount || !backendRoot || !dispatcher || !settings)
        return nullptr;
    return std::unique_ptr<ConfigurationWizardConsoleLoginModel>(new ConfigurationWizardConsoleLoginModel(
        std::move(makeAccount), backendRoot, dispatcher, settings, links, timeouts));
}

ConfigurationWizardConsoleLoginModel::ConfigurationWizardConsoleLoginModel(
    AccountMaker makeAccount, std::shared_ptr<qxmodellocator::IBackendRoot> backendRoot,
    boost::shared_ptr<qxclientbase::IDispatcher> dispatcher, std::shared_ptr<qxhelper::ISettings> settings,
    qxmodellocator::PartnerListLinks links, const Timeouts& timeouts)
    : m_makeAccount(std::move(makeAccount)), m_backendRoot(std::move(backendRoot)), m_dispatcher(std::move(dispatcher)),
      m_settings(std::move(settings)), m_links(std::move(links)), m_timeouts(timeouts)
{
}

ConfigurationWizardConsoleLoginModel::~ConfigurationWizardConsoleLoginModel() = default;

bool ConfigurationWizardConsoleLoginModel::HasLoginResult()
{
    qxhelper::MutexLock lock(m_mutex);
    return m_result.loginResultModel != nullptr;
}

bool ConfigurationWizardConsoleLoginModel::IsServiceLoggedIn() { return m_settings->GetBool(L"Is_Logged_In"); }

std::shared_ptr<ILoginResultModel> ConfigurationWizardConsoleLoginModel::GetLoginResultModel()
{
    qxhelper::MutexLock lock(m_mutex);
    return m_result.loginResultModel;
}

std::uint32_t ConfigurationWizardConsoleLoginModel::GetMarrockID()
{
    const auto id = static_cast<std::uint32_t>(m_settings->GetInt(L"ClientIdOfSession"));
    if (id == 0)
        qxhelper::LogMessage(L"Configuration: did not get a MarrockID", qxhelper::LogLevelCritical);
    return id;
}

void ConfigurationWizardConsoleLoginModel::Logout()
{
    const std::shared_ptr<qxguibackend::Account::IAccount> account = m_backendRoot->GetAccount();
    if (!account)
        return;
    const auto wait = std::make_shared<LogoutWait>();
    const std::weak_ptr<LogoutWait> weak = wait;
    qxshared::MainThreadCall::Post(
        [account, weak]
        {
            const std::shared_ptr<LogoutWait> target = weak.lock();
            if (!target)
                return;
            if (!account->IsLoggedIn())
            {
                target->Set();
                return;
            }
            // A failed logout ends the wait too: either way the account is no
            // longer logged in by the time its callback runs, and nobody should
            // wait the full time for an answer that says so.
            auto done = std::make_shared<qxguibackend::Account::SuccessCallback>(
                [weak](qxguibackend::Success)
                {
                    if (const std::shared_ptr<LogoutWait> waiting = weak.lock())
                        waiting->Set();
                },
                [weak](const qxguibackend::ErrorCode&)
                {
                    if (const std::shared_ptr<LogoutWait> waiting = weak.lock())
                        waiting->Set();
                });
            // The stored credentials of the root's account stay: the console
            // login only borrows the device's connection.
            account->Logout(false, done);
        });
    {
        qxhelper::MutexLock lock(wait->mutex);
        if (!InterruptibleWaitForFlag(wait->changed, wait->mutex, wait->done, DeadlineAfter(m_timeouts.logout)))
            return;
    }
    qxhelper::MutexLock lock(m_mutex);
    m_result = DoLoginResult();
}

ConfigurationWizardConsoleLoginModel::DoLoginResult ConfigurationWizardConsoleLoginModel::DoLogin(
    const std::wstring& userName, std::wstring_view password, const TfaChallengeCallback& askTfaCode)
{
    const std::uint32_t marrockId = GetMarrockID();
    {
        qxhelper::MutexLock lock(m_mutex);
        m_marrockId = marrockId;
    }
    const auto wait = std::make_shared<LoginWait>();
    KeyWipe wipe{std::make_shared<qxguibackend::Detail::LoginKey>(true)};
    wipe.key->SetLoginName(userName);
    wipe.key->SetPassword(password);
    const std::weak_ptr<LoginWait> weak = wait;
    // Runs where the account asks (the main thread) and only hands the
    // question to the waiting wizard thread, so that the main thread goes on
    // serving the link while the user types.
    wipe.key->SetTwoFactorCallback(
        [weak](qxguibackend::Account::ILoginKey::TwoFactorResponder respond)
        {
            if (const std::shared_ptr<LoginWait> target = weak.lock())
                target->AskForCode(std::move(respond));
            else if (respond)
                respond(0, true); // nobody waits for this login any more: end it
        });

    const std::shared_ptr<qxguibackend::Detail::LoginKey> key = wipe.key;
    qxshared::MainThreadCall::Send([this, wait, key] { StartLogin(wait, key); });
    WaitForLogin(wait, askTfaCode);

    DoLoginResult outcome;
    {
        qxhelper::MutexLock lock(wait->mutex);
        outcome.resultCode = wait->done ? wait->resultCode : TimedOut;
        outcome.errorText = wait->errorText;
        // A late answer must not change what was reported.
        wait->done = true;
    }
    if (outcome.resultCode == LoggedIn)
    {
        std::shared_ptr<ILoginResultModel> resultModel;
        const Timeouts timeouts = m_timeouts;
        qxshared::MainThreadCall::Send(
            [this, marrockId, timeouts, &resultModel]
            {
                std::shared_ptr<qxmodellocator::SimplePListAccountClient> client;
                std::shared_ptr<qxguibackend::Account::IAccount> account;
                {
                    qxhelper::MutexLock lock(m_mutex);
                    client = m_client;
                    account = m_account;
                }
                const boost::shared_ptr<qxpartnerlist::IPartnerList> list =
                    client ? client->GetPartnerList() : boost::shared_ptr<qxpartnerlist::IPartnerList>();
                {
                    qxhelper::MutexLock lock(m_mutex);
                    m_partnerList = list;
                }
                resultModel = LoginResultModel::Create(list, client, account, marrockId, m_settings, timeouts.buddyId);
            });
        outcome.loginResultModel = resultModel;
    }
    qxhelper::MutexLock lock(m_mutex);
    m_result.resultCode = outcome.resultCode;
    m_result.errorText = outcome.errorText;
    if (outcome.loginResultModel)
        m_result.loginResultModel = outcome.loginResultModel;
    return outcome;
}

void ConfigurationWizardConsoleLoginModel::StartLogin(const std::shared_ptr<LoginWait>& wait,
                                                      const std::shared_ptr<qxguibackend::Detail::LoginKey>& key)
{
    auto client = std::make_shared<qxmodellocator::SimplePListAccountClient>(true, m_links);
    std::shared_ptr<qxguibackend::Account::IAccount> account = m_makeAccount(m_dispatcher, client);
    std::shared_ptr<qxguibackend::Account::IAccount> previous;
    {
        qxhelper::MutexLock lock(m_mutex);
        previous = std::exchange(m_account, account);
        m_client = client;
    }
    // The account of a failed attempt is done with; its handlers go now
    // rather than with the model.
    if (previous && !previous->IsLoggedIn())
        previous->Shutdown();
    if (!account)
    {
        qxhelper::LogMessage(L"Configuration: no account for the login", qxhelper::LogLevelError);
        wait->Complete(Failed, std::string());
        return;
    }

    const std::weak_ptr<LoginWait> weak = wait;
    auto callback = std::make_shared<qxguibackend::Account::LoginResultCallback>(
        [weak](std::shared_ptr<qxguibackend::Account::LoginResult>)
        {
            qxhelper::LogMessage(L"Configuration: login complete", qxhelper::LogLevelInfo);
            if (const std::shared_ptr<LoginWait> target = weak.lock())
                target->Complete(LoggedIn, std::string());
        },
        [weak](const qxguibackend::ErrorCode& error)
        {
            qxhelper::LogFormat(boost::wformat(L"Configuration: Login failed: %1% [%2%]") % error.GetMessage() %
                                    error.GetId(),
                                qxhelper::LogLevelInfo);
            if (const std::shared_ptr<LoginWait> target = weak.lock())
                target->Complete(
                    qxguibackend::AccountErrors::Is(error, qxguibackend::AccountErrors::Master::WrongCredentials)
                        ? WrongCredentials
                        : Failed,
                    qxviewlayer::OutsideText::Clean(error.GetMessage()));
        });
    account->Login(key, callback);
}

void ConfigurationWizardConsoleLoginModel::WaitForLogin(const std::shared_ptr<LoginWait>& wait,
                                                        const TfaChallengeCallback& askTfaCode)
{
    qxhelper::MutexLock lock(wait->mutex);
    auto deadline = DeadlineAfter(m_timeouts.login);
    for (;;)
    {
        bool inTime = true;
        while (!wait->done && !wait->tfaResponder && inTime)
            inTime = InterruptibleWaitUntil(wait->changed, wait->mutex, deadline);
        if (wait->done || !wait->tfaResponder)
            return;

        // The clock stops while the user reads and types.
        TfaResponder respond = std::move(wait->tfaResponder);
        wait->tfaResponder = nullptr;
        lock.Unlock();
        bool answered = false;
        bool gaveUp = false;
        std::int32_t code = 0;
        if (askTfaCode)
        {
            askTfaCode(
                [&](std::int32_t given, bool abort)
                {
                    if (answered)
                        return;
                    answered = true;
                    gaveUp = abort;
                    code = given;
                });
        }
        const bool abort = !answered || gaveUp;
        if (abort)
        {
            // The outcome is set before the account hears of the abort: its
            // failure callback, which may come at once, must not turn a
            // cancelled code prompt into a failed login.
            lock.Lock();
            if (!wait->done)
            {
                wait->done = true;
                wait->resultCode = TfaCancelled;
                wait->errorText.clear();
            }
            lock.Unlock();
            qxshared::MainThreadCall::Post([respond, code] { respond(code, true); });
            return;
        }
        qxshared::MainThreadCall::Post([respond, code] { respond(code, false); });
        lock.Lock();
        deadline = DeadlineAfter(m_timeouts.login);
    }
}

} // namespace qxapplication
