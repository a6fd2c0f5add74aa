/*
 * Surrounds a login state machine with objects a test can steer and inspect. Calls from the
 * machine are stored in public members, answered from preset values, or ignored. Login and
 * StartSsoLogin only store their callbacks, so the test decides when and how a login ends by
 * calling them. The test can also raise a signal through EmitLoginState or SetOnline, whose
 * handlers run inside that call on the test's own thread. Handlers must be connected beforehand,
 * because an emission is not kept for later subscribers.
 */
#pragma once

// Stand-ins for the objects around the login state machine: an account that
// records what the machine asks of it, a keep-alive source driven by hand, a
// credential cache with fixed contents, a single sign-on manager that
// answers as scripted, login statistics that record what the login reports
// and a settings object that reads no files.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/signals2/signal.hpp>

#include "account/login/IAccount.h"
#include "account/login/credentials/ICredentialCache.h"
#include "account/login/exchange/ILoginStatistics.h"
#include "account/login/machine/IAccountLoginStateMachine.h"
#include "account/login/machine/ISsoLoginManager.h"
#include "account/login/machine/KeepAliveSource.h"
#include "foundation/commands/BCommandPtr.h"
#include "settings/schemas/UserSettings.h"

namespace qxguibackend
{
namespace Account
{
// A failed comparison shows the state's number.
inline void PrintTo(DetailedLoginState state, std::ostream* out) { *out << static_cast<std::int32_t>(state); }
} // namespace Account
} // namespace qxguibackend

namespace qxlogintest
{

namespace Account = qxguibackend::Account;

// The login state moves only through EmitLoginState. Login and Logout record the request and leave
// the state alone, so a test must emit LoggedIn before IsLoggedIn answers true.
class FakeAccount : public Account::IAccount
{
public:
    // Shares ownership of key and callback, so both stay usable after the caller has let go of
    // them, until the test drops the entry.
    struct LoginCall
    {
        std::shared_ptr<Account::ILoginKey> key;
        std::shared_ptr<Account::LoginResultCallback> callback;
    };

    // Emits the account's login-state signal as the real account would.
    void EmitLoginState(Account::LoginState state)
    {
        // Stored before the signal goes out, so a handler that asks back sees the new state: on
        // emitting LoggedIn, IsLoggedIn already answers true inside the handler.
        m_state = state;
        // Each emission carries error code 0, whatever the state. m_mutex is not held here, so a
        // handler may call Login or SetActive on this account without a deadlock.
        m_stateSignal(state, qxguibackend::ErrorCode(0));
    }

    boost::signals2::connection ConnectLoginStateChanged(LoginStateHandler handler) override
    {
        // A new handler is not told the current state, only later emissions. Dropping the returned
        // connection does not disconnect it; the caller must disconnect or hold it in a
        // scoped_connection.
        return m_stateSignal.connect(std::move(handler));
    }
    // The handler is dropped and the connection returned is empty: disconnecting it is harmless,
    // and it never reports itself as connected.
    boost::signals2::connection ConnectVisibilityChanged(VisibilityHandler) override { return {}; }
    boost::signals2::connection ConnectSessionCreated(SessionCreatedHandler) override { return {}; }
    boost::signals2::connection ConnectSsoLoginStateChanged(SsoLoginStateHandler, bool) override { return {}; }
    Account::LoginState GetLoginState() const override { return m_state; }
    bool IsOptionFlagEffective() const override { return false; }
    std::uint32_t GetAccountId() const override { return 0; }
    std::shared_ptr<Account::IAccountProfile> GetProfile() const override { return nullptr; }
    std::shared_ptr<Account::ICompany> GetCompany() const override { return nullptr; }
    std::shared_ptr<Account::IAccountSession> GetSession() const override { return nullptr; }
    bool IsLoggedIn() const override { return m_state == Account::LoginState::LoggedIn; }
    bool IsLoggingIn() const override
    {
        // An offline login in progress counts as logging in too; once LoggedIn is emitted this
        // turns false and IsLoggedIn turns true.
        return m_state == Account::LoginState::LoggingIn || m_state == Account::LoginState::LoggingInOffline;
    }
    void SetVisibility(Account::AccountVisibility, std::shared_ptr<Account::SuccessCallback>) override {}
    Account::AccountVisibility GetVisibility() const override { return Account::AccountVisibility::Visibility0; }
    void Login(std::shared_ptr<Account::ILoginKey> key, std::shared_ptr<Account::LoginResultCallback> callback) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        logins.push_back({std::move(key), std::move(callback)});
    }
    // Keeps only the deleteSecret flag. The callback is dropped, so code that waits for the logout
    // to be confirmed gets no answer from here.
    void Logout(bool deleteSecret, std::shared_ptr<Account::SuccessCallback>) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        logouts.push_back(deleteSecret);
    }
    void LogoutWithoutCallback() override {}
    void DeleteLoginSecret(std::shared_ptr<Account::ILoginKey>) override {}
    // Reads the same field as HasProfileFlag, so a test cannot set the two answers apart.
    bool HasAccountFlag() const override { return profileFlag; }
    void CreateTemporaryToken(std::shared_ptr<Account::LoginTokenCallback>) override {}
    void GetCurrentToken(std::shared_ptr<Account::LoginTokenCallback>) override {}
    void ChangePassword(const std::wstring&, const std::wstring&, std::shared_ptr<Account::SuccessCallback>) override {}
    void SetActive(bool active) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        activeCalls.push_back(active);
    }
    // Constant, even after SetActive(false); what was asked for stands in activeCalls.
    bool IsActive() const override { return true; }
    void UpgradeLocalAccount(std::shared_ptr<Account::IAccountRegistrationData>,
                             std::shared_ptr<Account::SuccessCallback>) override
    {
    }
    void Shutdown() override {}
    std::shared_ptr<qxguibackend::Detail::ILocalDevice> GetLocalDevice() const override { return nullptr; }
    std::shared_ptr<Account::IAccountLoginStateMachine> GetLoginStateMachine() const override { return machine; }
    void SetLoginStateMachine(std::shared_ptr<Account::IAccountLoginStateMachine> newMachine) override
    {
        // A strong reference: the machine lives on until another one, or null, is set or the
        // account goes. The counter below rises for each call, also when the same machine is set
        // again.
        machine = std::move(newMachine);
        ++machinesSet;
    }
    void SetOptionFlag(bool) override {}
    std::shared_ptr<qxguibackend::Detail::KeepAliveSource> GetKeepAliveSource() const override
    {
        // Null until the test assigns a source, so assign it before the code that asks for it
        // runs.
        return keepAliveSource;
    }
    void SetSsoLogin(bool ssoLogin) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ssoLoginCalls.push_back(ssoLogin);
    }
    std::int32_t GetLoginMode() const override { return loginMode; }
    bool HasProfileFlag() const override { return profileFlag; }

    // Takes the lock, so a test can poll it while another thread calls Login. Reading `logins`
    // directly takes no lock; do that once no more calls can arrive.
    std::size_t LoginCount()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return logins.size();
    }

    std::vector<LoginCall> logins;
    std::vector<bool> logouts;
    std::vector<bool> activeCalls;
    std::vector<bool> ssoLoginCalls;
    bool profileFlag = false;
    std::int32_t loginMode = 0;
    std::shared_ptr<qxguibackend::Detail::KeepAliveSource> keepAliveSource;
    std::shared_ptr<Account::IAccountLoginStateMachine> machine;
    int machinesSet = 0;

private:
    // Guards the four call lists while calls are recorded.
    std::mutex m_mutex;
    Account::LoginState m_state = Account::LoginState::LoggedOut;
    boost::signals2::signal<void(Account::LoginState, const qxguibackend::ErrorCode&)> m_stateSignal;
};

class FakeKeepAliveSource : public qxguibackend::Detail::KeepAliveSource
{
public:
    FakeKeepAliveSource(bool online, std::uint32_t deviceId) : m_online(online), m_deviceId(deviceId) {}

    // Signals even when the value stays the same: SetOnline(true) twice gives two notifications.
    // The signal carries no value, so the new one is stored first for handlers to read through
    // IsOnline.
    void SetOnline(bool online)
    {
        m_online = online;
        m_changed();
    }

    boost::signals2::connection ConnectChanged(ChangedHandler handler) override
    {
        return m_changed.connect(std::move(handler));
    }
    bool IsOnline() const override { return m_online; }
    std::uint32_t GetDeviceId() const override { return m_deviceId; }

private:
    // Atomic, so that IsOnline may be asked on another thread while the test switches the value.
    std::atomic<bool> m_online;
    std::uint32_t m_deviceId;
    boost::signals2::signal<void()> m_changed;
};

// The password is fixed at construction, while the name can be replaced through SetLoginName.
// Stored passwords and tokens are dropped, so LoadPassword keeps giving the original and LoadToken
// a default one.
class FakeCredentialCache : public Account::ICredentialCache
{
public:
    FakeCredentialCache(std::wstring name, std::wstring password) : m_name(std::move(name)), m_password(std::move(password))
    {
    }
    void SetLoginName(const std::wstring& name) override { m_name = name; }
    std::wstring GetLoginName() const override { return m_name; }
    void SetAccountId(std::uint32_t) override {}
    std::uint32_t GetAccountId() const override { return 0; }
    void StorePassword(const std::wstring&) override {}
    std::wstring LoadPassword() const override { return m_password; }
    void StoreToken(const Account::LoginToken&) override {}
    Account::LoginToken LoadToken() const override { return {}; }
    // Only counts: name and password can still be read afterwards, so a test checks `clears`
    // rather than an emptied cache.
    void Clear() override { ++clears; }
    void SetAutoLogin(bool) override {}
    // Stays true after SetAutoLogin(false), which is ignored.
    bool IsAutoLoginEnabled() const override { return true; }
    void EnableOneTimeAutoLogin() override {}

    int clears = 0;

private:
    std::wstring m_name;
    std::wstring m_password;
};

// Answers IsSsoActive at once with the scripted answer, or keeps the callback
// for the test when answerAtOnce is false.
class FakeSsoLoginManager : public qxguibackend::Detail::ISsoLoginManager
{
public:
    void IsSsoActive(const std::wstring& loginName, ActiveCallback callback) override
    {
        askedNames.push_back(loginName);
        // The callback runs before IsSsoActive returns, so the caller must be ready for the answer
        // inside its own call. With the defaults it gets true, false and no third value.
        if (answerAtOnce)
            callback(ok, active, boost::none);
        else
            pendingActive = std::move(callback);
    }
    void StartSsoLogin(const std::wstring&, LoginCallback onResult, CancelCallback onCancel) override
    {
        pendingLogin = std::move(onResult);
        pendingCancel = std::move(onCancel);
    }
    // Does not run pendingCancel; a test that wants the cancellation reported calls that itself.
    void CancelSsoLogin() override {}
    std::wstring GetSsoLoginURL() override { return L"https://sso.example/login"; }
    bool IsSsoLoginTokenSaveNeeded() override { return saveNeeded; }
    void SaveSsoLoginToken(const Account::LoginToken& token) override { savedTokens.push_back(token.TokenId); }

    bool answerAtOnce = true;
    bool ok = true;
    bool active = false;
    bool saveNeeded = false;
    std::vector<std::wstring> askedNames;
    std::vector<std::int32_t> savedTokens;
    ActiveCallback pendingActive;
    LoginCallback pendingLogin;
    CancelCallback pendingCancel;
};

// Records the resets, requests and failures a login reports.
class RecordingLoginStatistics : public Account::ILoginStatistics
{
public:
    void Reset(bool token) override { resets.push_back(token); }
    void LoginRequested() override { requests++; }
    void PartnerListDisplayed(bool) override {}
    void AddRequestedItems(std::uint32_t, std::int32_t) override {}
    void SetItemCount(std::uint32_t, std::int32_t) override {}
    void SetStoredItems(std::uint32_t, std::int32_t) override {}
    void SyncStarted() override {}
    void SyncFinished() override {}
    void AddFetchedDataSize(std::uint32_t, std::uint64_t) override {}
    void AddRoundTrip(std::uint32_t) override {}
    void AddRetry(std::uint32_t) override {}
    void AddOnlineComputersSize(std::uint64_t) override {}
    void AddOnlineContactsSize(std::uint64_t) override {}
    void SetTransferredDataSize(std::uint64_t) override {}
    // Keeps the numeric id alone, so a test can compare the failures as plain integers in the
    // order they came.
    void LoginFailed(const qxguibackend::ErrorCode& error) override { failures.push_back(error.GetId()); }
    void AddError(const qxguibackend::ErrorCode&) override {}
    void Report() override {}

    std::vector<bool> resets;
    int requests = 0;
    std::vector<std::int32_t> failures;
};

// A settings object that starts empty and takes nothing from the service.
class TestUserSettings : public qxshared::UserSettings
{
public:
    TestUserSettings() : UserSettings(L"Test") {}
    bool InitFromFiles() override { return false; }
    // The command is not looked at, so a received setting changes nothing here.
    bool HandleReceivedSetting(const qxhelper::BCommandPtr&) override { return false; }
};

} // namespace qxlogintest
