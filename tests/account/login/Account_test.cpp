// The account end to end: the tool's IPC object connected to the stand-in
// device service, whose account master plays the password login with its
// two-factor step, the session commands and the pushes in python. The account
// runs on two strands of the process-wide io service, as in the tool; every
// wait is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/company/CompanyRights.h"
#include "account/company/ICompany.h"
#include "account/login/IAccount.h"
#include "account/login/ILocalDevice.h"
#include "account/login/account/AccountFactory.h"
#include "account/login/account/IAccountSessionClient.h"
#include "account/login/credentials/ICredentialCache.h"
#include "account/login/credentials/LoginKey.h"
#include "account/login/machine/KeepAliveSource.h"
#include "account/profile/IAccountProfile.h"
#include "account/session/IAccountSession.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/IBuddyDataEncryption.h"
#include "foundation/commands/BCommand.h"
#include "foundation/resources/StringTable.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "tests/support/Hex.h"
#include "tests/support/ManualDeadlineTimer.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::ErrorCode;
using qxguibackend::Account::AccountFactory;
using qxguibackend::Account::IAccount;
using qxguibackend::Account::LoginResult;
using qxguibackend::Account::LoginResultCallback;
using qxguibackend::Account::LoginState;
using qxguibackend::Account::SuccessCallback;
using qxguibackend::Detail::LoginKey;
using qxpeers::DeviceServiceRecord;
using qxpeers::IsEvent;
using qxpeers::IsFrame;
using qxpeers::ToolIpcSession;

namespace
{
// Upper bound for a single wait, not a fixed delay. A whole login gets 40 s instead, because it
// takes several round trips with the master.
constexpr auto kAccountWait = std::chrono::seconds(20);
// The raw JSON scripts in the tests below repeat this number as the literal 4711, so a change here
// has to be made there too.
constexpr std::uint32_t kLoginAccountId = 4711;
// Goes to the service as the setting ClientIdOfSession and is expected back, as hex, in parameter
// 16 of the logout frame.
constexpr std::int32_t kAccountDeviceId = 77;
const std::string kAccountEnglish = std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so";

// Everything the account's callbacks and signals reported, in order.
class Observed
{
public:
    // Runs as the handler of the login state signal while the test thread reads, hence the lock.
    // States are kept as plain ints so that a whole sequence can be compared with a list of
    // numbers.
    void State(LoginState state, const ErrorCode& error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_states.push_back(static_cast<int>(state));
        m_stateErrors.push_back(error);
    }
    // A null result still counts as a result and leaves -1 as its value, so the number of outcomes
    // stays right whatever the account hands over.
    void Result(const std::shared_ptr<LoginResult>& result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_results;
        m_lastResult = result ? result->Value : -1;
    }
    void Error(const ErrorCode& error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(error);
    }
    std::vector<int> States() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_states;
    }
    int Results() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }
    std::vector<ErrorCode> Errors() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }
    // Adds results and errors under one lock, so the sum belongs to a single moment. LoginAndWait
    // watches it grow, and the tests use it to prove that a login was answered once and not twice.
    int Outcomes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results + static_cast<int>(m_errors.size());
    }
    // Forgets only what has already arrived. Call it while no login is running, so that the states
    // and outcomes counted afterwards belong to the next login alone.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_states.clear();
        m_stateErrors.clear();
        m_errors.clear();
        m_results = 0;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_states;
    std::vector<ErrorCode> m_stateErrors;
    int m_results = 0;
    int m_lastResult = 0;
    std::vector<ErrorCode> m_errors;
};

// The session client the account tells about its session.
class RecordingClient : public qxguibackend::Detail::IAccountSessionClient
{
public:
    // Keeps the backend dispatcher because it is the fixture's only way to reach that strand:
    // DrainBackend posts to it. The dependencies count as given only when both dispatchers are
    // non-null.
    void SetDependencies(const boost::shared_ptr<qxclientbase::IDispatcher>& frontend,
                         const boost::shared_ptr<qxclientbase::IDispatcher>& backend) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dependencies = frontend && backend;
        m_backend = backend;
    }
    void OnSessionStarting() override { Note("starting"); }
    // Records the call and the type of the command that started the session, or -1 when no command
    // came with it. The console login test expects type 20 here.
    void OnSessionStarted(const std::shared_ptr<qxguibackend::Account::IAccountSession>& session,
                          const qxhelper::BCommandConstPtr& command) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("started");
        m_startedWithSession = session != nullptr;
        m_startType = command ? command->GetCommandType() : -1;
    }
    void OnAccountShutdown() override { Note("shutdown"); }
    // The flag splits the end of a session into two names, so that a test can tell a session lost
    // with the keep-alive from one that was closed.
    void OnSessionEnded(bool suspended) override { Note(suspended ? "suspended" : "ended"); }

    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    int StartType() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_startType;
    }
    bool HadDependencies() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dependencies;
    }
    // Returns a copy of the pointer, so the caller can post to the dispatcher after the lock is
    // released.
    boost::shared_ptr<qxclientbase::IDispatcher> Backend() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_backend;
    }

private:
    void Note(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(what);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    bool m_dependencies = false;
    boost::shared_ptr<qxclientbase::IDispatcher> m_backend;
    bool m_startedWithSession = false;
    int m_startType = -1;
};

// The credentials a key keeps beyond the program run, in memory.
class StoredCredentials : public qxguibackend::Account::ICredentialCache
{
public:
    StoredCredentials(std::wstring name, std::wstring password) : m_name(std::move(name)), m_password(std::move(password))
    {
    }
    void SetLoginName(const std::wstring& name) override { Locked([&] { m_name = name; }); }
    std::wstring GetLoginName() const override { return Read(m_name); }
    // The account id is dropped and read back as 0: this cache supplies a name and a password and
    // nothing that identifies the account.
    void SetAccountId(std::uint32_t) override {}
    std::uint32_t GetAccountId() const override { return 0; }
    void StorePassword(const std::wstring& password) override { Locked([&] { m_password = password; }); }
    std::wstring LoadPassword() const override { return Read(m_password); }
    void StoreToken(const qxguibackend::Account::LoginToken& token) override { Locked([&] { m_token = token; }); }
    qxguibackend::Account::LoginToken LoadToken() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_token;
    }
    // The login name survives a clear, while the password and the token go. The counter shows that
    // the cache itself was told to clear, which an empty password alone would not prove.
    void Clear() override
    {
        Locked([&] {
            m_password.clear();
            m_token = {};
            ++m_clears;
        });
    }
    void SetAutoLogin(bool) override {}
    bool IsAutoLoginEnabled() const override { return true; }
    void EnableOneTimeAutoLogin() override {}
    int Clears() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_clears;
    }

private:
    // Runs f while holding the mutex. std::mutex is not recursive, so f may touch the fields
    // directly but must not call another member of this class that locks.
    template <typename F>
    void Locked(F f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        f();
    }
    // Takes the field by reference so that the copy is made under the lock. Passed by value, it
    // would be copied before the lock is taken and could race with a setter.
    std::wstring Read(const std::wstring& value) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return value;
    }
    mutable std::mutex m_mutex;
    std::wstring m_name;
    std::wstring m_password;
    qxguibackend::Account::LoginToken m_token;
    int m_clears = 0;
};

// Each test gets its own service, factory, account and observer. The helpers script the master,
// start an operation and wait for its outcome; the test then checks what the callbacks, the
// session client and the service's records say about it.
class AccountOverLink : public ::testing::Test
{
protected:
    // The order matters: the service must be connected before it can be scripted, the master must
    // know the account and the keep-alive must be up before the account is created, and the state
    // handler is connected before the first wait for a state.
    void SetUp() override
    {
        // Loaded first because some tests compare error messages with texts looked up in this
        // table.
        ASSERT_TRUE(qxhelper::LoadStringTable(kAccountEnglish));
        session_ = std::make_unique<ToolIpcSession>(qxpeers::MakeToolSettings());
        ASSERT_TRUE(session_->Connect()) << session_->Diagnostics();
        AddAccount("ann", "first password", "");
        SetKeepAlive(true);
        // The requests' time-outs run on a clock that only a test moves.
        factory_ =
            std::make_unique<AccountFactory>(session_->Settings(), session_->Ipc(), session_->KeepAlive(), timers_);
        // The flag travels through the service, so it is awaited before the account is created.
        // With the keep-alive down the account shows the offline states, and the wait for
        // LoggedOut at the end of this method would not be met.
        ASSERT_TRUE(qxpeers::WaitForCondition([&] { return factory_->GetLocalDevice()->GetKeepAliveFlag(); }, kAccountWait))
            << session_->Diagnostics();
        frontend_ = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
        client_ = std::make_shared<RecordingClient>();
        account_ = factory_->CreateAccount(frontend_, client_, nullptr, 1, false);
        // The handler writes into a member of the fixture, so the account has to be shut down and
        // released before the fixture goes, which TearDown does.
        account_->ConnectLoginStateChanged(
            [this](LoginState state, const ErrorCode& error) { observed_.State(state, error); });
        ASSERT_TRUE(WaitForState(LoginState::LoggedOut)) << session_->Diagnostics();
    }

    // Releases the users before what they use: the account, then the factory that made it, then
    // the session that both depend on. The account can be null here, either because SetUp failed
    // early, after which gtest still runs TearDown, or because the test released it itself.
    void TearDown() override
    {
        if (account_)
            account_->Shutdown();
        account_.reset();
        factory_.reset();
        session_.reset();
    }

    qxpeers::DeviceService& Service() { return session_->Service(); }

    // Waits until everything posted to the dispatcher so far has run.
    static bool Drain(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher)
    {
        // Shared with the posted task instead of living on the stack: if the wait times out, a
        // task that runs later still writes to valid memory.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // A strand runs its tasks one after another in the order they were posted, so once this
        // marker has run, everything posted before it has run too.
        dispatcher->Post([done] { done->store(true); });
        return qxpeers::WaitForCondition([done] { return done->load(); }, kAccountWait);
    }
    bool DrainFrontend() { return Drain(frontend_); }
    // Answers false when the client has not been given a backend dispatcher, instead of posting to
    // a null pointer.
    bool DrainBackend() { return client_->Backend() && Drain(client_->Backend()); }

    // A fatal assertion in a helper ends only the helper. If a script is refused, the failure is
    // recorded but the calling test goes on with its next line.
    void Script(std::initializer_list<std::string> lines)
    {
        ASSERT_TRUE(Service().Script(lines)) << session_->Diagnostics();
    }

    // The text in extra is pasted in right after the password, so it must be empty or begin with a
    // comma, as in ,"next_password":"second password". Name and password are not escaped and must
    // not contain quotes or backslashes.
    void AddAccount(const std::string& name, const std::string& password, const std::string& extra)
    {
        Script({R"({"op":"login_account","account":)" + std::to_string(kLoginAccountId) + R"(,"name":")" + name +
                R"(","password":")" + password + "\"" + extra + "}"});
    }

    // Sends the device id before the flag, so that the id is already on its way when the account
    // sees the keep-alive come up. The id is sent again when the flag goes down; only the flag
    // differs between the two uses.
    void SetKeepAlive(bool up)
    {
        Script({R"({"op":"setting","name":"ClientIdOfSession","type":"i32","value":)" + std::to_string(kAccountDeviceId) +
                    "}",
                std::string(R"({"op":"setting","name":"Is_Logged_In","type":"bool","value":)") +
                    (up ? "true" : "false") + "}"});
    }

    // Looks at the current state only, so one that is held briefly between two checks can be
    // missed. Tests that care about the sequence read observed_.States() instead.
    bool WaitForState(LoginState state)
    {
        return qxpeers::WaitForCondition([&] { return account_->GetLoginState() == state; }, kAccountWait);
    }

    // A key as the console login makes it: transient, with a two-factor
    // callback that answers with the given code (or aborts with -1).
    std::shared_ptr<LoginKey> ConsoleKey(const std::wstring& name, const std::wstring& password,
                                         std::int32_t code = 424242, bool transient = true)
    {
        // With transient set, no login token is made from the key. The token tests pass false, so
        // that the first login leaves a token in the key and the next one can use it.
        auto key = std::make_shared<LoginKey>(transient);
        key->SetLoginName(name);
        key->SetPassword(password);
        // Answers from inside the callback, so the login goes on without delay. A test that needs
        // the login to stay at the second step builds its own key and leaves the responder
        // uncalled.
        key->SetTwoFactorCallback([this, code](LoginKey::TwoFactorResponder responder) {
            ++tfaAsked_;
            // With code 424242 this is responder(424242, false); with -1 it is responder(0, true),
            // an abort. A code of 0 is passed on as an ordinary answer.
            responder(code < 0 ? 0 : code, code < 0);
        });
        return key;
    }

    // Both branches end in observed_, so success and failure each count as one outcome and a
    // second answer to the same login shows up as a second outcome.
    std::shared_ptr<LoginResultCallback> LoginCallback()
    {
        return std::make_shared<LoginResultCallback>(
            [this](std::shared_ptr<LoginResult> result) { observed_.Result(result); },
            [this](const ErrorCode& error) { observed_.Error(error); });
    }

    // Logs in and waits for the one outcome.
    bool LoginAndWait(const std::shared_ptr<LoginKey>& key)
    {
        // Read before the login starts, because the answer comes from another thread and may
        // arrive before Login returns. Comparing with this count also means that earlier outcomes
        // need not be cleared.
        const int before = observed_.Outcomes();
        account_->Login(key, LoginCallback());
        // True means that the login was answered, not that it succeeded. Callers look at Results()
        // or Errors() to learn which it was.
        return qxpeers::WaitForCondition([&] { return observed_.Outcomes() > before; }, std::chrono::seconds(40));
    }

    // Logs out and waits for the logout's answer.
    bool LogoutAndWait(bool deleteSecret)
    {
        std::mutex mutex;
        int outcomes = 0;
        // Success and error are counted alike: the helper waits for an answer of either kind, and
        // the state check at the end shows whether the account is really logged out.
        auto callback = std::make_shared<SuccessCallback>(
            [&](qxguibackend::Success) {
                std::lock_guard<std::mutex> lock(mutex);
                ++outcomes;
            },
            [&](const ErrorCode&) {
                std::lock_guard<std::mutex> lock(mutex);
                ++outcomes;
            });
        account_->Logout(deleteSecret, callback);
        const bool done = qxpeers::WaitForCondition(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return outcomes > 0;
            },
            kAccountWait);
        // The answer and the state change are separate reports, so the state is awaited too.
        // Otherwise a login started right after this could meet a logout that has not finished.
        return done && WaitForState(LoginState::LoggedOut);
    }

    // Counts over the whole test, not since the last call: after a second login in the same test
    // login_finished stands at 2. Tests that repeat a step take a count before it and compare.
    size_t CountEvent(const std::string& name)
    {
        return Service().Count(IsEvent(name));
    }

    std::unique_ptr<ToolIpcSession> session_;
    // Initialised with the fixture, so it is there when SetUp passes it to the factory. Only the
    // silent server test moves this clock; in the others a slow machine cannot make a request time
    // out.
    const std::shared_ptr<qxtesttimer::ManualDeadlineTimerFactory> timers_ =
        std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>();
    std::unique_ptr<AccountFactory> factory_;
    boost::shared_ptr<qxclientbase::IDispatcher> frontend_;
    std::shared_ptr<RecordingClient> client_;
    std::shared_ptr<IAccount> account_;
    Observed observed_;
    // Atomic because the key's callback raises it on the login's side while the test thread reads
    // it.
    std::atomic<int> tfaAsked_{0};
};

// The ids of a command without the routing values that the IPC layer adds
// (243 sender, 253 destination, 247).
std::vector<int> ParamIds(const qxpeers::Json& list)
{
    std::vector<int> ids;
    for (size_t i = 0; i < list.Size(); ++i)
    {
        const int id = static_cast<int>(list[i].Int());
        // Works for lists of parameter ids as well as lists of setting keys. For example 249, 243,
        // 4, 253 becomes 4, 249; duplicates are kept, so an id sent twice makes the comparison
        // fail.
        if (id != 243 && id != 253 && id != 247)
            ids.push_back(id);
    }
    // Sorted so that the expected lists do not depend on the order in which the command was put
    // together.
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool Contains(const std::string& haystack, const std::string& needle)
{
    // find reports an empty string as present in any text, so an empty needle is refused. Without
    // this, a record lacking the modulus would pass the key check.
    return !needle.empty() && haystack.find(needle) != std::string::npos;
}

// Reverses whole bytes, not digits: 0102ff becomes ff0201. Stopping at i >= 2 keeps the unsigned
// index from wrapping below zero; with an odd number of digits the first one is left out.
std::string ReversedHexBytes(const std::string& hex)
{
    std::string out;
    for (size_t i = hex.size(); i >= 2; i -= 2)
        out += hex.substr(i - 2, 2);
    return out;
}

} // namespace

// Follows one login through all its witnesses: the states and the callback, the master's events,
// the session data, the session client and the frames sent to the device service. It then logs out
// and checks that the traces of the login are taken back.
TEST_F(AccountOverLink, ConsoleLoginWithTwoFactorStepThenLogoutDeletingTheSecret)
{
    // Sets the account of SetUp again, this time with a code, which makes the master ask for the
    // second factor.
    Script({R"({"op":"login_account","account":4711,"name":"ann","password":"first password","tfa_code":"424242"})"});
    // Drops the states reported during SetUp, so that the list compared below holds those of this
    // login only.
    observed_.Clear();
    const auto key = ConsoleKey(L"ann", L"first password");
    ASSERT_TRUE(LoginAndWait(key)) << session_->Diagnostics();
    ASSERT_EQ(1, observed_.Results()) << session_->Diagnostics();
    ASSERT_TRUE(WaitForState(LoginState::LoggedIn));
    // GetLoginState can be ahead of the signal, which reaches the observer through the front end
    // strand. Wait for both reports before comparing the list.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return observed_.States().size() >= 2; }, kAccountWait));
    EXPECT_EQ((std::vector<int>{3, 4}), observed_.States());
    EXPECT_EQ(1, tfaAsked_.load());

    DeviceServiceRecord challenge, proof, tfa, finished, accountRecord;
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_challenge"), kAccountWait, &challenge));
    // The exact set of parameters of the first login step. Adding or removing one in the account
    // breaks this line on purpose, so that a change to the request does not go unnoticed.
    EXPECT_EQ((std::vector<int>{4, 16, 40, 47, 54, 113, 200, 201, 206, 228, 249, 254, 255}),
              ParamIds(challenge.json["param_ids"]));
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_proof"), kAccountWait, &proof));
    EXPECT_TRUE(proof.json["ok"].Bool()) << "93 of step 2 is not the stand-in's K";
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_tfa"), kAccountWait, &tfa));
    EXPECT_TRUE(tfa.json["ok"].Bool());
    EXPECT_EQ(424242, tfa.json["code"].Int());
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_finished"), kAccountWait, &finished));
    // The account as the stand-in holds it now: the last one set.
    for (const auto& record : Service().Records())
        if (IsEvent("login_account")(record))
            accountRecord = record;

    // The session is connected with K and the key ring holds the key that
    // python wrote.
    const auto session = account_->GetSession();
    ASSERT_TRUE(session);
    const auto data = session->GetSessionData();
    ASSERT_TRUE(data);
    EXPECT_EQ(1, data->GetState());
    EXPECT_EQ(kLoginAccountId, data->GetAccountId());
    // The two sides reach this key separately, so equal values show that the exchange worked and
    // that the session uses its result.
    EXPECT_EQ(finished.json["key"].Str(), qxpeers::BytesToHex(data->GetSessionSecret()));
    EXPECT_EQ(kLoginAccountId, account_->GetAccountId());
    ASSERT_TRUE(data->GetBuddyDataEncryption());
    const auto publicKey = data->GetBuddyDataEncryption()->GetAccountPublicKey();
    ASSERT_TRUE(publicKey);
    const std::string publicHex = qxpeers::BytesToHex(publicKey->ExportPublicKey());
    const std::string modulus = accountRecord.json["key_n"].Str();
    // The exported key may hold the modulus in either byte order, so both are accepted. The test
    // is about which key was imported, not about the export format.
    EXPECT_TRUE(Contains(publicHex, modulus) || Contains(publicHex, ReversedHexBytes(modulus)))
        << "the imported account key is not the one the stand-in wrote: " << publicHex.substr(0, 80) << " / "
        << modulus.substr(0, 40);

    // The session client got the session with the type-20 answer.
    EXPECT_TRUE(client_->HadDependencies());
    EXPECT_EQ(20, client_->StartType());
    const auto calls = client_->Calls();
    // Fatal because the next lines index the first two calls.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ("starting", calls[0]);
    EXPECT_EQ("started", calls[1]);

    // The device service heard of the login and of the account.
    DeviceServiceRecord flag, decision;
    // The arguments of IsFrame are the command class and the type. This frame sets flag 17 to
    // true, and the failure test checks that it is not sent for a failed login.
    ASSERT_TRUE(Service().WaitFor(IsFrame(1, 23), kAccountWait, &flag)) << session_->Diagnostics();
    EXPECT_EQ(17, flag.json["decoded"]["id"].Int());
    EXPECT_TRUE(flag.json["decoded"]["value"].Bool());
    ASSERT_TRUE(Service().WaitFor(
        [](const DeviceServiceRecord& r) {
            // Login and logout send the same frame type and differ only in the action, 1 here and
            // 2 after the logout, so type alone would not tell them apart.
            return r.kind == "frame" && r.cls == 1 && r.type == 110 && r.json["decoded"]["action"].Int() == 1;
        },
        kAccountWait, &decision))
        << session_->Diagnostics();
    const auto& entries = decision.json["decoded"]["entries"];
    // Fatal for the same reason as above: the two entries are indexed next. Their order is checked
    // as well, 16 with the account id first, then 17.
    ASSERT_EQ(2u, entries.Size());
    EXPECT_EQ(16, entries[0]["key"].Int());
    EXPECT_EQ(static_cast<long long>(kLoginAccountId), entries[0]["value"].Int());
    EXPECT_EQ(17, entries[1]["key"].Int());
    // A transient key makes no login token.
    EXPECT_EQ(0u, Service().Count(IsFrame(3, 97)));

    // Logout deleting the secret.
    ASSERT_TRUE(LogoutAndWait(true)) << session_->Diagnostics();
    DeviceServiceRecord logout, cleared;
    ASSERT_TRUE(Service().WaitFor(IsFrame(3, 5), kAccountWait, &logout));
    EXPECT_EQ(qxpeers::HexU32(kAccountDeviceId), logout.Param(16));
    // Parameter 200 is 00 when the secret is to be deleted. The logouts that keep it, such as the
    // one after deactivation, send 01.
    EXPECT_EQ("00", logout.Param(200));
    ASSERT_TRUE(Service().WaitFor(
        [](const DeviceServiceRecord& r) {
            return r.kind == "frame" && r.cls == 1 && r.type == 110 && r.json["decoded"]["action"].Int() == 2;
        },
        kAccountWait, &cleared))
        << session_->Diagnostics();
    // The keys removed are the two that the login wrote, so nothing of the account stays behind in
    // the device service's settings.
    EXPECT_EQ((std::vector<int>{16, 17}), ParamIds(cleared.json["decoded"]["keys"]));
    EXPECT_FALSE(key->HasCredentials());
    EXPECT_EQ(LoginState::LoggedOut, account_->GetLoginState());
    EXPECT_FALSE(session_->LogContains("first password"));
}

namespace
{
// One row of the failure test. An error is identified by id and category together: in the table
// the codes that the master is scripted to send come back under category 2, while the abort and
// the overlong name carry category 1.
struct FailureCase
{
    const char* what;
    std::vector<std::string> script; // control lines before the login
    std::wstring name;
    std::int32_t code;      // the two-factor answer, -1 aborts
    std::int32_t id;
    std::int32_t category;
    std::wstring message;   // empty: not checked
};
} // namespace

// Runs the cases one after another on the same account object, so it also shows that a failed
// login leaves the account ready for the next one. Each case has to end in LoggedOut with a single
// error and no result.
TEST_F(AccountOverLink, EachFailedLoginReportsExactlyOneError)
{
    const std::string tfa =
        R"({"op":"login_account","account":4711,"name":"ann","password":"first password","tfa_code":"424242"})";
    const std::string plain = R"({"op":"login_account","account":4711,"name":"ann","password":"first password"})";
    // Puts the value in place of the first %1% of a localized text, as the account does for its
    // message. The 3 is the length of the placeholder; a text without one is returned unchanged.
    const auto fill = [](std::int32_t textId, const std::wstring& value) {
        std::wstring text = qxhelper::GetLocalizedText(textId);
        const auto at = text.find(L"%1%");
        if (at != std::wstring::npos)
            text.replace(at, 3, value);
        return text;
    };
    // Code 0 stands in rows whose login never reaches the second step. 111111 differs from the
    // account's 424242, which makes it the wrong code. For code 34 the placeholder of text 770 is
    // itself filled with a localized text, 769.
    const std::vector<FailureCase> cases = {
        {"wrong password", {plain}, L"ann", 0, 1, 2, L""},
        {"wrong code", {tfa, R"({"op":"login_codes","codes":{"wrong_code":87}})"}, L"ann", 111111, 87, 2, L""},
        {"abort at the two-factor step", {tfa}, L"ann", -1, 9, 1, L""},
        {"code 41 with its text",
         {plain, R"({"op":"login_script","step":2,"do":"error","code":41,"result_text":"x","times":1})"},
         L"ann", 0, 41, 2, fill(191, L"x")},
        {"code 34", {plain, R"({"op":"login_script","step":2,"do":"error","code":34,"times":1})"}, L"ann", 0, 34, 2,
         fill(770, qxhelper::GetLocalizedText(769))},
        {"name too long", {plain}, std::wstring(321, L'a'), 0, 3, 1, L""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Removes what the previous case left scripted, so that an unused script line cannot act
        // on this one.
        Script({R"({"op":"login_clear_scripts"})"});
        for (const auto& line : c.script)
            Script({line});
        observed_.Clear();
        // The service's records pile up over all cases, so the checks below compare with the
        // counts taken here and not with zero.
        const size_t framesBefore = Service().Count(IsFrame(3, 4));
        const size_t flagsBefore = Service().Count(IsFrame(1, 23));
        // The field what is a C string, so it is turned into a std::string to compare the text and
        // not the pointer.
        const std::wstring password = std::string(c.what) == "wrong password" ? L"wrong" : L"first password";
        ASSERT_TRUE(LoginAndWait(ConsoleKey(c.name, password, c.code))) << session_->Diagnostics();
        ASSERT_TRUE(WaitForState(LoginState::LoggedOut));
        const auto errors = observed_.Errors();
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(0, observed_.Results());
        EXPECT_EQ(c.id, errors[0].GetId());
        EXPECT_EQ(c.category, errors[0].GetCategory());
        if (!c.message.empty())
        {
            EXPECT_EQ(c.message, errors[0].GetMessage());
        }
        if (std::string(c.what) == "name too long")
        {
            // No new login request (3, 4) left the tool: a name of 321 characters is refused
            // before the master is contacted.
            EXPECT_EQ(framesBefore, Service().Count(IsFrame(3, 4)));
        }
        EXPECT_EQ(flagsBefore, Service().Count(IsFrame(1, 23))) << "a failed login was reported to the device";
        // Nothing later: the outcome stays single.
        ASSERT_TRUE(Service().Sync());
        EXPECT_EQ(1, observed_.Outcomes());
    }
}

// Covers the account before any login: the getters must give neutral answers, and the operations
// that need a session must be refused through their callbacks, without sending a frame.
TEST_F(AccountOverLink, LoggedOutAccountAnswersItsGettersAndRefusesWhatIsNotYetThere)
{
    EXPECT_EQ(0u, account_->GetAccountId());
    EXPECT_FALSE(account_->HasAccountFlag());
    EXPECT_FALSE(account_->HasProfileFlag());
    EXPECT_FALSE(account_->GetCompany());
    EXPECT_TRUE(account_->IsActive());
    EXPECT_TRUE(account_->GetKeepAliveSource()->IsOnline());

    int ssoCalls = 0;
    // Starts with values that differ from the expected ones, so that 0 and an empty text below
    // prove the handler was really given a state.
    qxguibackend::Account::SsoLoginStateInfo seen{7, L"?"};
    account_->ConnectSsoLoginStateChanged(
        [&](const qxguibackend::Account::SsoLoginStateInfo& info) {
            ++ssoCalls;
            seen = info;
        },
        true);
    // Read straight after connecting, without a wait: with true as the second argument the current
    // state has to be reported from inside the connect call.
    EXPECT_EQ(1, ssoCalls);
    EXPECT_EQ(0, seen.State);
    EXPECT_TRUE(seen.Text.empty());

    // Logged out, visibility, tokens and the upgrade (without data) are
    // refused: each answers (5, 0) once.
    std::mutex mutex;
    std::vector<ErrorCode> errors;
    // Shared by the six calls below. Their success handlers do nothing, so a call that wrongly
    // succeeds leaves the count short and the wait fails.
    const auto note = [&](const ErrorCode& error) {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(error);
    };
    account_->SetVisibility(qxguibackend::Account::AccountVisibility::Visibility1,
                            std::make_shared<SuccessCallback>([](qxguibackend::Success) {}, note));
    account_->CreateTemporaryToken(std::make_shared<qxguibackend::Account::LoginTokenCallback>(
        [](const qxguibackend::Account::LoginToken&) {}, note));
    account_->GetCurrentToken(std::make_shared<qxguibackend::Account::LoginTokenCallback>(
        [](const qxguibackend::Account::LoginToken&) {}, note));
    account_->UpgradeLocalAccount(nullptr, std::make_shared<SuccessCallback>([](qxguibackend::Success) {}, note));
    // Nothing to log out and nothing to change.
    account_->Logout(false, std::make_shared<SuccessCallback>([](qxguibackend::Success) {}, note));
    account_->ChangePassword(L"new", L"old", std::make_shared<SuccessCallback>([](qxguibackend::Success) {}, note));
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return errors.size() >= 6;
        },
        kAccountWait));
    // The wait above ends at the sixth error. The round trip to the service gives a surplus answer
    // time to arrive before the exact count is checked.
    ASSERT_TRUE(Service().Sync());
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(6u, errors.size());
    for (const auto& error : errors)
    {
        // The pair (5, 0) in the comment above names the category first and the id second.
        EXPECT_EQ(0, error.GetId());
        EXPECT_EQ(5, error.GetCategory());
    }
    // The logout was refused inside the tool: no logout frame (3, 5) was sent, and no (3, 100)
    // either.
    EXPECT_EQ(0u, Service().Count(IsFrame(3, 5)));
    EXPECT_EQ(0u, Service().Count(IsFrame(3, 100)));
}

TEST_F(AccountOverLink, AfterShutdownNoStateIsReported)
{
    ASSERT_TRUE(LoginAndWait(ConsoleKey(L"ann", L"first password"))) << session_->Diagnostics();
    ASSERT_TRUE(WaitForState(LoginState::LoggedIn));
    account_->Shutdown();
    // Checked without a wait, so Shutdown has to tell the session client before it returns.
    EXPECT_EQ("shutdown", client_->Calls().back());
    // Reports queued before the shutdown still reach the front end; count
    // from the moment they have.
    ASSERT_TRUE(DrainFrontend());
    const size_t states = observed_.States().size();
    // Would normally change the state. After the shutdown it must pass without a report, which the
    // unchanged number of states shows once both queues have been given time.
    account_->LogoutWithoutCallback();
    ASSERT_TRUE(Service().Sync());
    ASSERT_TRUE(DrainFrontend());
    EXPECT_EQ(states, observed_.States().size());
    // Released here, so TearDown finds a null pointer and does not shut the account down a second
    // time.
    account_.reset();
}

TEST_F(AccountOverLink, ServerErrorSixtySixClearsTheStoredCredentials)
{
    // Scripts one failure at the second step of the login, with times 1, so that any later login
    // would be answered normally.
    Script({R"({"op":"login_script","step":2,"do":"error","code":66,"times":1})"});
    const auto stored = std::make_shared<StoredCredentials>(L"ann", L"first password");
    // Built on a cache instead of the transient flag, so ConsoleKey cannot be used. The name and
    // password are not set on the key; CanLogin must hold with what the cache supplies.
    const auto key = std::make_shared<LoginKey>(stored);
    key->SetTwoFactorCallback([](LoginKey::TwoFactorResponder responder) { responder(0, true); });
    ASSERT_TRUE(key->CanLogin());
    ASSERT_TRUE(LoginAndWait(key)) << session_->Diagnostics();
    const auto errors = observed_.Errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(66, errors[0].GetId());
    EXPECT_EQ(2, errors[0].GetCategory());
    EXPECT_FALSE(key->HasCredentials());
    // At least one clear is required, not exactly one: the rule is that nothing stays stored,
    // however often the cache is told so.
    EXPECT_LE(1, stored->Clears());
    EXPECT_TRUE(stored->LoadPassword().empty());
}

// Here the failure comes late: the master has accepted the login, but the account key in its
// answer is missing. The login must report an error and also close the session that the master
// already holds.
TEST_F(AccountOverLink, EmptyAccountKeyEndsWithLogoutAndErrorSeven)
{
    Script({R"({"op":"login_script","step":2,"do":"drop_key","times":1})"});
    ASSERT_TRUE(LoginAndWait(ConsoleKey(L"ann", L"first password"))) << session_->Diagnostics();
    const auto errors = observed_.Errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(7, errors[0].GetId());
    EXPECT_EQ(1, errors[0].GetCategory());
    DeviceServiceRecord logout;
    ASSERT_TRUE(Service().WaitFor(IsFrame(3, 5), kAccountWait, &logout)) << session_->Diagnostics();
    // Unlike the logout with deletion, which sends 00, this one leaves the secret in place: the
    // fault lies in the answer and not in the credentials.
    EXPECT_EQ("01", logout.Param(200));
    EXPECT_TRUE(WaitForState(LoginState::LoggedOut));
}

TEST_F(AccountOverLink, LogoutDuringTheLoginCancelsIt)
{
    // The one-second delay keeps the first step open long enough for the logout to arrive before
    // the answer does.
    Script({R"({"op":"login_script","step":1,"do":"answer","delay":1.0,"times":1})"});
    const auto key = ConsoleKey(L"ann", L"first password");
    account_->Login(key, LoginCallback());
    // Waits until the request is out, so that the logout meets a login in progress and not one
    // that has yet to start.
    ASSERT_TRUE(Service().WaitFor(IsFrame(3, 4), kAccountWait)) << session_->Diagnostics();
    std::atomic<int> logoutResults{0};
    account_->Logout(false, std::make_shared<SuccessCallback>([&](qxguibackend::Success) { ++logoutResults; },
                                                              [&](const ErrorCode&) {}));
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return observed_.Outcomes() > 0; }, std::chrono::seconds(40)))
        << session_->Diagnostics();
    const auto errors = observed_.Errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(9, errors[0].GetId());
    EXPECT_EQ(1, errors[0].GetCategory());
    // Read without a wait of its own: by the time the login reports its cancellation, the logout
    // must already have been answered with success.
    EXPECT_EQ(1, logoutResults.load());
    // The delayed answer opens a session at the master although the login was cancelled, so the
    // account has to send a logout for it.
    ASSERT_TRUE(Service().WaitFor(IsFrame(3, 5), kAccountWait)) << "the opened session was not closed";
    EXPECT_TRUE(WaitForState(LoginState::LoggedOut));
    EXPECT_TRUE(key->HasPasswordCredentials()) << "a cancel before the second factor keeps the password";

    // At the two-factor step the login ends at once, and the typed password
    // goes with it.
    Script({R"({"op":"login_account","account":4711,"name":"ann","password":"first password","tfa_code":"424242"})"});
    observed_.Clear();
    std::atomic<bool> asked{false};
    auto tfaKey = std::make_shared<LoginKey>(true);
    tfaKey->SetLoginName(L"ann");
    tfaKey->SetPassword(L"first password");
    // Keeps the responder unanswered, which holds the login at the second step until the logout
    // ends it. The flag tells the test that this point has been reached.
    tfaKey->SetTwoFactorCallback([&asked](LoginKey::TwoFactorResponder) { asked = true; });
    account_->Login(tfaKey, LoginCallback());
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return asked.load(); }, kAccountWait)) << session_->Diagnostics();
    // A logout without a callback is allowed; the outcome is seen through the login's own
    // callback.
    account_->Logout(false, nullptr);
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return observed_.Outcomes() > 0; }, kAccountWait))
        << session_->Diagnostics();
    const auto atTfa = observed_.Errors();
    ASSERT_EQ(1u, atTfa.size());
    EXPECT_EQ(9, atTfa[0].GetId());
    EXPECT_EQ(1, atTfa[0].GetCategory());
    EXPECT_FALSE(tfaKey->HasPasswordCredentials());
    EXPECT_TRUE(WaitForState(LoginState::LoggedOut));
}

// The login request waits 30 s for the master, then the login fails.
TEST_F(AccountOverLink, SilentServerEndsTheLoginWithTheNoAnswerError)
{
    Script({R"({"op":"login_script","step":1,"do":"silence","times":1})"});
    account_->Login(ConsoleKey(L"ann", L"first password"), LoginCallback());
    // The clock is moved only after the master has seen the request. Advancing it earlier could
    // spend the 30 seconds before the request is under way.
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_not_answered"), kAccountWait)) << session_->Diagnostics();
    timers_->Advance(boost::posix_time::seconds(29));
    // Backend first, then front end: a time-out would be handled on the backend strand and
    // reported from there to the front end. In the reverse order such a report could be queued
    // after the check.
    ASSERT_TRUE(DrainBackend());
    ASSERT_TRUE(DrainFrontend());
    EXPECT_EQ(0, observed_.Outcomes()) << "ended before its time-out";
    // Completes 29 + 1 = 30 seconds, so the two steps pin the time-out from both sides: nothing at
    // 29, the error at 30.
    timers_->Advance(boost::posix_time::seconds(1));
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return observed_.Outcomes() > 0; }, kAccountWait))
        << session_->Diagnostics();
    const auto errors = observed_.Errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(2, errors[0].GetId());
    EXPECT_EQ(1, errors[0].GetCategory());
    EXPECT_EQ(qxhelper::GetLocalizedText(2099), errors[0].GetMessage());
}

TEST_F(AccountOverLink, TokenLoginAndSecretDeletion)
{
    // A key that is not transient: after the password login the account obtains a token and stores
    // it in the key.
    const auto key = ConsoleKey(L"ann", L"first password", 0, false);
    ASSERT_TRUE(LoginAndWait(key)) << session_->Diagnostics();
    ASSERT_EQ(1, observed_.Results());
    DeviceServiceRecord stored;
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_token_stored"), kAccountWait, &stored)) << session_->Diagnostics();
    // The master's event comes before the key knows the token, so the two are awaited separately.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return key->HasToken(); }, kAccountWait));
    // The token takes the place of the password, so the typed password is no longer kept in the
    // key.
    EXPECT_TRUE(key->GetPassword().empty());
    const std::wstring tokenText = key->GetLoginToken().TokenText;
    EXPECT_EQ(96u, tokenText.size());
    // Logs out with the secret kept; with true the key would be cleared and the second login would
    // have nothing to present.
    ASSERT_TRUE(LogoutAndWait(false));

    // The second login presents the token and proves it.
    observed_.Clear();
    ASSERT_TRUE(LoginAndWait(key)) << session_->Diagnostics();
    ASSERT_EQ(1, observed_.Results()) << session_->Diagnostics();
    DeviceServiceRecord challenge;
    ASSERT_TRUE(Service().WaitFor(
        [](const DeviceServiceRecord& r) {
            // The first login's challenge is still among the records and carries token 0. Asking
            // for a token other than 0 picks the one of the second login.
            return r.kind == "event" && r.name == "login_challenge" && r.json["token"].Int() != 0;
        },
        kAccountWait, &challenge));
    EXPECT_EQ(stored.json["token"].Int(), challenge.json["token"].Int());
    // Still one request of type 97 after two logins: it came from the password login, and the
    // token login reuses what it has.
    EXPECT_EQ(1u, Service().Count(IsFrame(3, 97))) << "a token login made another token";

    // Connected: the deletion goes out as a session command.
    account_->DeleteLoginSecret(key);
    DeviceServiceRecord deleted;
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_token_deleted"), kAccountWait, &deleted)) << session_->Diagnostics();
    EXPECT_EQ(stored.json["token"].Int(), deleted.json["token"].Int());
    EXPECT_FALSE(key->HasToken());
    ASSERT_TRUE(LogoutAndWait(false));
    // The token is held as wide text, so it is converted to UTF-8 before the log is searched for
    // it.
    EXPECT_FALSE(session_->LogContains(qxstd::ToUtf8(tokenText))) << "the token text reached the log";
}

// Logged out, the deletion has no session to prove itself with: it goes out
// with 249 = 3 and the token text, which the master checks against the
// token's verifier.
TEST_F(AccountOverLink, TokenDeletedWhileLoggedOutNeedsNoSession)
{
    const auto key = ConsoleKey(L"ann", L"first password", 0, false);
    ASSERT_TRUE(LoginAndWait(key)) << session_->Diagnostics();
    DeviceServiceRecord stored;
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_token_stored"), kAccountWait, &stored)) << session_->Diagnostics();
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return key->HasToken(); }, kAccountWait));
    ASSERT_TRUE(LogoutAndWait(false));

    account_->DeleteLoginSecret(key);
    DeviceServiceRecord deleted;
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_token_deleted"), kAccountWait, &deleted)) << session_->Diagnostics();
    EXPECT_EQ(stored.json["token"].Int(), deleted.json["token"].Int());
    // The master's record shows that the token was really dropped there and not merely forgotten
    // by the key.
    EXPECT_TRUE(deleted.json["dropped"].Bool());
    EXPECT_EQ(3, deleted.json["p249"].Int());
    EXPECT_FALSE(key->HasToken());
}

TEST_F(AccountOverLink, KeepAliveLostDuringTheLoginRestartsItFiveTimesThenFails)
{
    // Has no times value, so it acts on every attempt: each time the master receives the first
    // step it takes the keep-alive down and stays silent.
    Script({R"({"op":"login_script","step":1,"do":"silence","before":[{"op":"setting","name":"Is_Logged_In","type":"bool","value":false}]})"});
    account_->Login(ConsoleKey(L"ann", L"first password"), LoginCallback());
    // Six losses in all: the first attempt and five restarts. Losses 1 to 5 put the account into
    // LoggingInOffline until the flag returns; the sixth ends the login with error 10.
    for (int loss = 1; loss <= 6; ++loss)
    {
        SCOPED_TRACE(loss);
        ASSERT_TRUE(qxpeers::WaitForCondition(
            [&] { return Service().Count(IsEvent("login_not_answered")) >= static_cast<size_t>(loss); }, kAccountWait))
            << session_->Diagnostics();
        if (loss < 6)
        {
            // The account must have noticed the loss before the flag is raised again. Raised too
            // early, the change could go unseen and no restart would follow.
            ASSERT_TRUE(WaitForState(LoginState::LoggingInOffline)) << session_->Diagnostics();
            EXPECT_EQ(0, observed_.Outcomes());
            SetKeepAlive(true);
        }
    }
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return observed_.Outcomes() > 0; }, kAccountWait));
    const auto errors = observed_.Errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(10, errors[0].GetId());
    EXPECT_EQ(1, errors[0].GetCategory());
    // The flag is not raised after the sixth loss, so the account ends in the offline form of
    // logged out.
    EXPECT_TRUE(WaitForState(LoginState::LoggedOutOffline));
}

TEST_F(AccountOverLink, DeactivatedWhileLoggedInLogsOutKeepingTheSecretAndReturns)
{
    ASSERT_TRUE(LoginAndWait(ConsoleKey(L"ann", L"first password"))) << session_->Diagnostics();
    ASSERT_TRUE(WaitForState(LoginState::LoggedIn));
    account_->SetActive(false);
    DeviceServiceRecord logout;
    ASSERT_TRUE(Service().WaitFor(IsFrame(3, 5), kAccountWait, &logout)) << session_->Diagnostics();
    EXPECT_EQ("01", logout.Param(200));
    // Not LoggedOut: the account still means to be logged in and only waits, which is why
    // SetActive(true) is enough to start the second login without a call to Login.
    ASSERT_TRUE(WaitForState(LoginState::LoggingInOffline));
    account_->SetActive(true);
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return CountEvent("login_finished") == 2; }, kAccountWait))
        << session_->Diagnostics();
    EXPECT_TRUE(WaitForState(LoginState::LoggedIn));
    // The second login is the account's own, so the callback of the first one must not be called
    // again.
    EXPECT_EQ(1, observed_.Outcomes());
}

TEST_F(AccountOverLink, KeepAliveLostWhileLoggedInSuspendsAndTheSameKeyLogsInAgain)
{
    ASSERT_TRUE(LoginAndWait(ConsoleKey(L"ann", L"first password"))) << session_->Diagnostics();
    ASSERT_TRUE(WaitForState(LoginState::LoggedIn));
    SetKeepAlive(false);
    ASSERT_TRUE(WaitForState(LoginState::LoggingInOffline)) << session_->Diagnostics();
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&] {
            // Searches the whole list, because the calls made for the first login stand before
            // this one. The name suspended, and not ended, shows that the client was told the
            // session is to return.
            const auto calls = client_->Calls();
            return std::find(calls.begin(), calls.end(), "suspended") != calls.end();
        },
        kAccountWait));
    SetKeepAlive(true);
    // The second login uses the key given to the first one. No new Login call is made, so the
    // account must have held on to it across the loss.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return CountEvent("login_finished") == 2; }, kAccountWait))
        << session_->Diagnostics();
    EXPECT_TRUE(WaitForState(LoginState::LoggedIn));
    EXPECT_EQ(1, observed_.Outcomes());
}

TEST_F(AccountOverLink, PushesOfTheMaster)
{
    // The values under final come with the successful login: 95 is the company id that is checked
    // below, and 84 holds the rights, which the first push then changes.
    Script({R"({"op":"login_account","account":4711,"name":"ann","password":"first password",)"
            R"("final":{"u32s":{"95":12,"84":1},"texts":{"83":"Works"}}})"});
    const auto key = ConsoleKey(L"ann", L"first password");
    ASSERT_TRUE(LoginAndWait(key)) << session_->Diagnostics();
    ASSERT_TRUE(WaitForState(LoginState::LoggedIn));
    ASSERT_TRUE(account_->GetCompany());
    EXPECT_EQ(12, account_->GetCompany()->GetCompanyId());

    // Company rights.
    Script({R"({"op":"account_push","type":90,"u32s":{"84":4096}})"});
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&] {
            // Fetches the company anew at each check and tests both pointers, since a push may
            // still be in progress while the test thread looks.
            const auto company = account_->GetCompany();
            return company && company->GetCompanyRights() && company->GetCompanyRights()->GetRights() == 4096;
        },
        kAccountWait))
        << session_->Diagnostics();

    // Profile.
    Script({R"({"op":"account_push","type":16,"identity":"none","texts":{"33":"Annie"}})"});
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return account_->GetProfile()->GetDisplayName() == L"Annie"; }, kAccountWait))
        << session_->Diagnostics();

    // 82 and 106: logout and in again.
    for (const int type : {82, 106})
    {
        SCOPED_TRACE(type);
        // Taken anew for each type, because the login before the loop and the relogin of the
        // previous round are already in the records.
        const size_t logins = CountEvent("login_finished");
        const size_t logouts = Service().Count(IsFrame(3, 5));
        const auto loggedIn = [&] {
            const auto states = observed_.States();
            // Counts how often LoggedIn was reported, not whether it is the latest state: before
            // the relogin starts the latest state is LoggedIn as well.
            return std::count(states.begin(), states.end(), static_cast<int>(LoginState::LoggedIn));
        };
        const auto loggedInBefore = loggedIn();
        Script({R"({"op":"account_push","type":)" + std::to_string(type) + R"(,"identity":"none"})"});
        // Compares with exactly one more login, so a push that triggered two logins could not pass
        // unnoticed as one.
        ASSERT_TRUE(qxpeers::WaitForCondition([&] { return CountEvent("login_finished") == logins + 1; }, kAccountWait))
            << session_->Diagnostics();
        EXPECT_EQ(logouts + 1, Service().Count(IsFrame(3, 5)));
        // The state the front end shows may still be the one before the
        // relogin: wait for the relogin's own "logged in".
        EXPECT_TRUE(qxpeers::WaitForCondition([&] { return loggedIn() > loggedInBefore; }, kAccountWait));
        EXPECT_EQ(LoginState::LoggedIn, account_->GetLoginState());
    }

    // A remote logout with a wrong secret changes nothing; the right one
    // clears the credentials.
    Script({R"({"op":"account_push","type":99,"identity":"wrong_secret"})"});
    ASSERT_TRUE(Service().Sync());
    // A refused push changes nothing that could be awaited, so the log line serves as proof that
    // it was handled. Without it the checks below could pass before the push had arrived.
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&] { return session_->LogContains("OnRemoteLogout: received remote logout"); }, kAccountWait));
    EXPECT_EQ(LoginState::LoggedIn, account_->GetLoginState());
    EXPECT_TRUE(key->HasCredentials());
    // The same push without the identity field, which the master then sends with the right secret.
    Script({R"({"op":"account_push","type":99})"});
    ASSERT_TRUE(WaitForState(LoginState::LoggedOut)) << session_->Diagnostics();
    EXPECT_FALSE(key->HasCredentials());
}

TEST_F(AccountOverLink, PasswordChangeThenTheNewPasswordLogsIn)
{
    // Sets the account again with the password that is to follow, so that the master can check the
    // change against it.
    AddAccount("ann", "first password", R"(,"next_password":"second password")");
    ASSERT_TRUE(LoginAndWait(ConsoleKey(L"ann", L"first password"))) << session_->Diagnostics();
    ASSERT_TRUE(WaitForState(LoginState::LoggedIn));
    std::atomic<int> results{0};
    std::atomic<int> failures{0};
    // The new password is the first argument and the old one the second.
    account_->ChangePassword(L"second password", L"first password",
                             std::make_shared<SuccessCallback>([&](qxguibackend::Success) { ++results; },
                                                               [&](const ErrorCode&) { ++failures; }));
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return results + failures > 0; }, kAccountWait)) << session_->Diagnostics();
    EXPECT_EQ(1, results.load());
    DeviceServiceRecord change;
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_password_change"), kAccountWait, &change));
    EXPECT_TRUE(change.json["accepted"].Bool());
    EXPECT_TRUE(change.json["key_opened"].Bool());
    // One salt request for the whole test so far: the change asks for it once.
    EXPECT_EQ(1u, CountEvent("login_salt_asked"));
    // Deletes the secret, so that the two logins below depend only on the password typed into
    // their own keys.
    ASSERT_TRUE(LogoutAndWait(true));

    observed_.Clear();
    ASSERT_TRUE(LoginAndWait(ConsoleKey(L"ann", L"first password"))) << session_->Diagnostics();
    // The old password must now be refused. Without this check the test would also pass if the
    // master accepted both.
    EXPECT_EQ(1u, observed_.Errors().size());
    ASSERT_TRUE(WaitForState(LoginState::LoggedOut));
    observed_.Clear();
    ASSERT_TRUE(LoginAndWait(ConsoleKey(L"ann", L"second password"))) << session_->Diagnostics();
    EXPECT_EQ(1, observed_.Results());
    EXPECT_FALSE(session_->LogContains("second password"));
}
