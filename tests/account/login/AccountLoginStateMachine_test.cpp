/*
 * Drives the login state machine with fakes for the account, the single sign-on manager, the
 * credential cache and the keep-alive connection, and checks its states, errors and cancellations.
 * A test makes a machine, starts it, and then alternates a call or an event of a fake with a run
 * of the manual dispatcher, because the machine queues its follow-up steps there. Some effects,
 * such as the wrong-state error and the answer to a two-factor challenge, come within the call
 * itself and are checked before the next run. The machine's signals fill lists in the fixture,
 * which the tests compare as a whole or clear before the part that matters.
 */
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "account/login/credentials/LoginKey.h"
#include "account/login/machine/AccountLoginStateMachine.h"
#include "foundation/text/TextConversion.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoginMachineFakes.h"
#include "tests/support/ManualDispatcher.h"

namespace
{

using qxguibackend::ErrorCode;
using qxguibackend::Detail::AccountLoginStateMachine;
using qxlogintest::FakeAccount;
using qxlogintest::FakeCredentialCache;
using qxlogintest::FakeKeepAliveSource;
using qxlogintest::FakeSsoLoginManager;
namespace Account = qxguibackend::Account;

using State = Account::DetailedLoginState;
using Transition = std::pair<State, State>;

// Holds the fakes, the dispatcher and the record of signals for one test. GoogleTest builds a new
// fixture for each test, so nothing carries over between tests, but machines made within one test
// share all of it.
class MachineTest : public ::testing::Test
{
protected:
    // Queued reactions and pending single sign-on answers hold their machine,
    // and the machine holds its dispatcher and manager.
    void TearDown() override
    {
        // The queue runs first because a reaction may leave a new pending answer in the manager;
        // clearing the answers afterwards breaks those cycles as well.
        m_dispatcher->RunAll();
        m_sso->pendingActive = nullptr;
        m_sso->pendingLogin = nullptr;
        m_sso->pendingCancel = nullptr;
    }

    // A machine on a manual dispatcher, with an SSO factory that hands out the
    // test's manager (or none).
    std::shared_ptr<AccountLoginStateMachine> Make(std::int32_t mode, bool withSso = true,
                                                   std::shared_ptr<Account::ICredentialCache> cache = nullptr)
    {
        // Without single sign-on the factory still exists but returns an empty pointer, which is
        // how a test brings about the missing-manager error.
        auto sso = withSso ? m_sso : nullptr;
        qxguibackend::Detail::SsoLoginManagerFactory factory =
            [this, sso](const std::shared_ptr<qxencrypt::ISecureNetwork>&, std::uint32_t deviceId) {
                // Keeps the device id of each request, so a test can see which id the machine
                // passed. The factory captures the fixture and must not be called after it is
                // gone.
                m_factoryDeviceIds.push_back(deviceId);
                return std::shared_ptr<qxguibackend::Detail::ISsoLoginManager>(sso);
            };
        auto machine = AccountLoginStateMachine::Create(mode, m_dispatcher, m_account, std::move(cache), m_keepAlive,
                                                        nullptr, factory);
        // The slots are connected before StartMachine is called, so the record begins with the
        // change from NotStarted to Offline.
        m_connections.push_back(
            machine->ConnectLoginStateChanged([this](State from, State to) { m_transitions.emplace_back(from, to); }));
        // Errors add up, but only the trace of the latest one is kept.
        m_connections.push_back(machine->ConnectLoginError([this](Account::LoginError error, const std::wstring& trace) {
            m_errors.push_back(error);
            m_lastTrace = trace;
        }));
        m_connections.push_back(machine->ConnectLoginCancelled([this] { ++m_cancels; }));
        return machine;
    }

    // With both name and password in the cache, an automatic machine passes the two steps where an
    // interactive one waits for its caller.
    std::shared_ptr<AccountLoginStateMachine> MakeAutomaticWithStoredCredentials()
    {
        return Make(Account::IAccountLoginStateMachine::ModeAutomatic, true,
                    std::make_shared<FakeCredentialCache>(L"admin@example.org", L"stored password"));
    }

    // Brings an automatic machine to state 9 (the account's login called).
    std::shared_ptr<AccountLoginStateMachine> AtAuthenticating()
    {
        auto machine = MakeAutomaticWithStoredCredentials();
        machine->StartMachine();
        m_dispatcher->RunAll();
        // An EXPECT, since the fatal ASSERT macros need a function that returns void. A failure is
        // reported, but the test goes on.
        EXPECT_EQ(State::Authenticating, machine->GetLoginState());
        // Drops the changes of the walk, so that tests compare only what happens from
        // Authenticating on.
        m_transitions.clear();
        return machine;
    }

    boost::shared_ptr<qxtestdispatch::ManualDispatcher> m_dispatcher =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    std::shared_ptr<FakeAccount> m_account = std::make_shared<FakeAccount>();
    // Online from the start, with device id 4711. Tests that need an offline start call
    // SetOnline(false) before they start the machine.
    std::shared_ptr<FakeKeepAliveSource> m_keepAlive = std::make_shared<FakeKeepAliveSource>(true, 4711);
    std::shared_ptr<FakeSsoLoginManager> m_sso = std::make_shared<FakeSsoLoginManager>();
    std::vector<std::uint32_t> m_factoryDeviceIds;
    std::vector<Transition> m_transitions;
    std::vector<Account::LoginError> m_errors;
    std::wstring m_lastTrace;
    int m_cancels = 0;
    // Declared last and therefore destroyed first: the slots are disconnected before the lists
    // they write to go away.
    std::vector<boost::signals2::scoped_connection> m_connections;
};

TEST_F(MachineTest, AutomaticModeWalksToTheAccountLoginByItself)
{
    auto machine = MakeAutomaticWithStoredCredentials();
    machine->StartMachine();
    m_dispatcher->RunAll();

    // A single run of the dispatcher has to carry the machine through all six changes, with no
    // further call from the test.
    const std::vector<Transition> expected = {{State::NotStarted, State::Offline},
                                              {State::Offline, State::WaitingForName},
                                              {State::WaitingForName, State::CheckingSso},
                                              {State::CheckingSso, State::PasswordNeeded},
                                              {State::PasswordNeeded, State::CredentialsComplete},
                                              {State::CredentialsComplete, State::Authenticating}};
    EXPECT_EQ(expected, m_transitions);
    ASSERT_EQ(1u, m_account->logins.size());
    // Compares the pointers: the account must receive the machine's own key object, not an equal
    // copy.
    EXPECT_EQ(machine->GetLoginKey(), m_account->logins[0].key);
    EXPECT_EQ(L"admin@example.org", machine->GetLoginKey()->GetLoginName());
    EXPECT_EQ(std::vector<std::wstring>{L"admin@example.org"}, m_sso->askedNames);
    // The manager is made for this device once it is online.
    ASSERT_FALSE(m_factoryDeviceIds.empty());
    EXPECT_EQ(4711u, m_factoryDeviceIds[0]);
    // The lists hold one entry per call, so these comparisons also show that each call was made
    // exactly once.
    EXPECT_EQ(std::vector<bool>{true}, m_account->activeCalls);
    EXPECT_EQ(std::vector<bool>{false}, m_account->ssoLoginCalls);
    EXPECT_TRUE(m_errors.empty());

    // A second start does nothing.
    machine->StartMachine();
    m_dispatcher->RunAll();
    EXPECT_EQ(expected, m_transitions);
    EXPECT_EQ(1u, m_account->logins.size());
}

TEST_F(MachineTest, TwoFactorStepAnswersTheChallengeAndEndsLoggedIn)
{
    auto machine = AtAuthenticating();

    // The account's report is what moves the machine from Authenticating to WaitingForAccount,
    // from where a challenge is an expected change.
    m_account->EmitLoginState(Account::LoginState::LoggingIn);
    m_dispatcher->RunAll();
    EXPECT_EQ(State::WaitingForAccount, machine->GetLoginState());

    // The account login asks for the code through the key's callback.
    std::vector<std::pair<std::int32_t, bool>> answers;
    const auto challenge = machine->GetLoginKey()->GetTwoFactorCallback();
    ASSERT_TRUE(challenge);
    // Plays the part of the account: it hands the machine a reply function and gets its answer
    // through it later. The reply refers to answers, which must live until the code is given.
    challenge([&answers](std::int32_t code, bool abort) { answers.emplace_back(code, abort); });
    m_dispatcher->RunAll();
    EXPECT_EQ(State::TfaCodeAsked, machine->GetLoginState());
    // Asking for the code must not answer the challenge; the reply waits for SetTfaCode or
    // AbortTfa.
    EXPECT_TRUE(answers.empty());

    machine->SetTfaCode(123456);
    m_dispatcher->RunAll();
    EXPECT_EQ(State::WaitingForAccount, machine->GetLoginState());
    // The pair is the code and the abort flag. One entry means that the challenge was answered
    // once, with 123456 and no abort.
    EXPECT_EQ((std::vector<std::pair<std::int32_t, bool>>{{123456, false}}), answers);

    m_account->EmitLoginState(Account::LoginState::LoggedIn);
    m_dispatcher->RunAll();
    EXPECT_EQ(State::LoggedIn, machine->GetLoginState());
    // The machine started in automatic mode. Being logged in ends that mode, so a later logout
    // does not lead straight into another login with the stored credentials.
    EXPECT_EQ(Account::IAccountLoginStateMachine::ModeInteractive, machine->GetMode());
    EXPECT_EQ((std::vector<Transition>{{State::Authenticating, State::WaitingForAccount},
                                       {State::WaitingForAccount, State::TfaCodeAsked},
                                       {State::TfaCodeAsked, State::WaitingForAccount},
                                       {State::WaitingForAccount, State::LoggedIn}}),
              m_transitions);
    EXPECT_TRUE(m_errors.empty());

    // Online again while logged in only logs; losing the link goes to 1.
    m_keepAlive->SetOnline(true);
    EXPECT_EQ(State::LoggedIn, machine->GetLoginState());
    m_keepAlive->SetOnline(false);
    m_dispatcher->RunAll();
    EXPECT_EQ(State::Offline, machine->GetLoginState());
}

TEST_F(MachineTest, WrongStateRaisesErrorFourWithTraceAndCancels)
{
    // Going offline before the start holds the machine in Offline, where a login name is not
    // accepted.
    m_keepAlive->SetOnline(false);
    auto machine = Make(Account::IAccountLoginStateMachine::ModeInteractive);
    machine->StartMachine();
    m_dispatcher->RunAll();
    ASSERT_EQ(State::Offline, machine->GetLoginState());

    machine->SetLoginName(L"someone");
    // Checked before the dispatcher runs: the error is raised inside SetLoginName, while the
    // cancellation follows in the queue.
    ASSERT_EQ(std::vector<Account::LoginError>{Account::LoginError::WrongState}, m_errors);
    const std::wstring tail = L"SetLoginName(); ";
    // Guards the subtraction below, which would wrap around for a trace shorter than the tail.
    ASSERT_GE(m_lastTrace.size(), tail.size());
    EXPECT_EQ(tail, m_lastTrace.substr(m_lastTrace.size() - tail.size()));
    // The trace lists the steps in order, the failed call last; the 1 is the number of Offline.
    EXPECT_EQ(L"SetLoginState(1); SetLoginName(); ", m_lastTrace);

    m_dispatcher->RunAll();
    // The cancellation leads back to the state that fits the connection: Offline here,
    // WaitingForName when the device is online.
    EXPECT_EQ(State::Offline, machine->GetLoginState());
    EXPECT_EQ(1, m_cancels);
}

TEST_F(MachineTest, CallsOutsideTheirStateFollowTheTable)
{
    auto machine = Make(Account::IAccountLoginStateMachine::ModeInteractive);
    machine->StartMachine();
    m_dispatcher->RunAll();
    ASSERT_EQ(State::WaitingForName, machine->GetLoginState());

    // Silently ignored: a password before it is asked for.
    machine->SetPassword(L"early");
    m_dispatcher->RunAll();
    EXPECT_EQ(State::WaitingForName, machine->GetLoginState());
    EXPECT_TRUE(m_errors.empty());

    // StartLogin outside state 8 answers its caller instead of leaving it waiting.
    std::vector<ErrorCode> startErrors;
    auto callback = std::make_shared<Account::LoginResultCallback>(
        [](std::shared_ptr<Account::LoginResult>) { FAIL() << "no result expected"; },
        [&startErrors](const ErrorCode& error) { startErrors.push_back(error); });
    // The callback is answered with an error of its own; unlike the calls below, this one raises
    // no login error and starts no login at the account.
    machine->StartLogin(callback);
    m_dispatcher->RunAll();
    ASSERT_EQ(1u, startErrors.size());
    EXPECT_EQ(0, startErrors[0].GetId());
    EXPECT_EQ(ErrorCode::CategoryAccount, startErrors[0].GetCategory());
    EXPECT_EQ(0u, m_account->logins.size());
    EXPECT_TRUE(m_errors.empty());

    // Each of these raises error 4 and goes back to 3 (online).
    machine->SetTfaCode(1);
    machine->AbortTfa();
    m_dispatcher->RunAll();
    EXPECT_EQ((std::vector<Account::LoginError>{Account::LoginError::WrongState, Account::LoginError::WrongState}),
              m_errors);
    EXPECT_EQ(State::WaitingForName, machine->GetLoginState());
    // Searches instead of comparing the whole text, because the trace also holds the steps taken
    // since the start.
    EXPECT_NE(std::wstring::npos, m_lastTrace.find(L"SetTfaCode(); AbortTfa(); "));
}

// Passes through the same six changes as the automatic walk, but rests three times for the caller:
// for the name, for the password and for StartLogin.
TEST_F(MachineTest, InteractiveLoginTakesEachStepFromTheCaller)
{
    auto machine = Make(Account::IAccountLoginStateMachine::ModeInteractive);
    machine->StartMachine();
    m_dispatcher->RunAll();
    machine->SetLoginName(L"user@example.org");
    m_dispatcher->RunAll();
    EXPECT_EQ(State::PasswordNeeded, machine->GetLoginState());
    machine->SetPassword(L"secret");
    m_dispatcher->RunAll();
    EXPECT_EQ(State::CredentialsComplete, machine->GetLoginState());
    // Complete credentials alone do not start a login in interactive mode.
    EXPECT_EQ(0u, m_account->logins.size());

    auto callback = std::make_shared<Account::LoginResultCallback>();
    machine->StartLogin(callback);
    m_dispatcher->RunAll();
    EXPECT_EQ(State::Authenticating, machine->GetLoginState());
    ASSERT_EQ(1u, m_account->logins.size());
    // The caller's callback goes to the account unchanged, so the account answers the caller
    // directly.
    EXPECT_EQ(callback, m_account->logins[0].callback);
    EXPECT_EQ(L"secret", machine->GetLoginKey()->GetPassword());
    EXPECT_EQ((std::vector<Transition>{{State::NotStarted, State::Offline},
                                       {State::Offline, State::WaitingForName},
                                       {State::WaitingForName, State::CheckingSso},
                                       {State::CheckingSso, State::PasswordNeeded},
                                       {State::PasswordNeeded, State::CredentialsComplete},
                                       {State::CredentialsComplete, State::Authenticating}}),
              m_transitions);
}

TEST_F(MachineTest, AbortedTwoFactorStepAnswersWithAbortAndReturnsOnline)
{
    auto machine = AtAuthenticating();
    std::vector<std::pair<std::int32_t, bool>> answers;
    // The challenge comes while the machine is still in Authenticating, before the account has
    // reported that it is logging in.
    machine->GetLoginKey()->GetTwoFactorCallback()(
        [&answers](std::int32_t code, bool abort) { answers.emplace_back(code, abort); });
    m_dispatcher->RunAll();
    ASSERT_EQ(State::TfaCodeAsked, machine->GetLoginState());

    // Sent only now, so that the account counts as logging in when the abort comes and has to be
    // logged out. The machine is already waiting for the code, and its reaction to the report is
    // queued ahead of what AbortTfa queues.
    m_account->EmitLoginState(Account::LoginState::LoggingIn);
    machine->AbortTfa();
    m_dispatcher->RunAll();
    EXPECT_EQ((std::vector<std::pair<std::int32_t, bool>>{{0, true}}), answers);
    // It stays here only because automatic mode has ended; otherwise the stored name would start
    // the walk again.
    EXPECT_EQ(State::WaitingForName, machine->GetLoginState());
    EXPECT_EQ(1, m_cancels);
    // The account was logging in: it is logged out; automatic mode ends.
    EXPECT_EQ(std::vector<bool>{false}, m_account->logouts);
    EXPECT_EQ(Account::IAccountLoginStateMachine::ModeInteractive, machine->GetMode());
}

// The log lines that name a change from one state to the other, by the
// names the machine gives the states, whatever the wording around them.
std::size_t ChangesLogged(const qxtestlog::LogCapture& log, State from, State to)
{
    const std::string fromName = qxstd::ToUtf8(AccountLoginStateMachine::StateName(from));
    const std::string toName = qxstd::ToUtf8(AccountLoginStateMachine::StateName(to));
    std::size_t count = 0;
    for (const std::string& line : log.Lines())
    {
        // The search for the second name begins after the end of the first, so a line that names
        // the states the other way round is not counted. The first match is enough: whatever
        // follows a later one follows it too.
        const std::size_t at = line.find(fromName);
        if (at != std::string::npos && line.find(toName, at + fromName.size()) != std::string::npos)
            ++count;
    }
    return count;
}

// A challenge before the account reports that it is logging in jumps from
// Authenticating to TfaCodeAsked, a pair the table does not hold: logged,
// and carried out all the same.
TEST_F(MachineTest, UnexpectedTransitionIsLoggedAndTaken)
{
    qxtestlog::LogCapture log;
    auto machine = AtAuthenticating();
    // Leaves out what the walk to Authenticating logged, so the count covers only the step under
    // test.
    log.Mark();
    machine->GetLoginKey()->GetTwoFactorCallback()([](std::int32_t, bool) {});
    m_dispatcher->RunAll();
    EXPECT_EQ(State::TfaCodeAsked, machine->GetLoginState());
    EXPECT_EQ(1u, ChangesLogged(log, State::Authenticating, State::TfaCodeAsked)) << log.Since();
    // Going offline, back to the name and logged in are never logged.
    log.Mark();
    // The table has no say here: this change is not logged as unexpected whatever state it starts
    // from.
    m_keepAlive->SetOnline(false);
    m_dispatcher->RunAll();
    EXPECT_EQ(State::Offline, machine->GetLoginState());
    EXPECT_EQ(0u, ChangesLogged(log, State::TfaCodeAsked, State::Offline)) << log.Since();

    // The pairs show that the order of steps counts. TfaCodeAsked is expected after
    // WaitingForAccount but not after Authenticating, and CheckingSso may follow OfflineWithToken
    // but not Offline, where a name has to come first.
    const struct
    {
        State from;
        State to;
        bool expected;
    } rows[] = {
        {State::CheckingSso, State::Authenticating, false},    {State::Authenticating, State::TfaCodeAsked, false},
        {State::Offline, State::CheckingSso, false},           {State::LoggedIn, State::Offline, true},
        {State::PasswordNeeded, State::WaitingForName, true},  {State::Authenticating, State::LoggedIn, true},
        {State::WaitingForAccount, State::TfaCodeAsked, true}, {State::OfflineWithToken, State::CheckingSso, true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.expected, AccountLoginStateMachine::IsExpectedTransition(row.from, row.to))
            << static_cast<int>(row.from) << " to " << static_cast<int>(row.to);
}

TEST_F(MachineTest, MissingSsoManagerRaisesErrorZero)
{
    auto machine = Make(Account::IAccountLoginStateMachine::ModeInteractive, false);
    machine->StartMachine();
    m_dispatcher->RunAll();
    machine->SetLoginName(L"user@example.org");
    m_dispatcher->RunAll();
    // The missing manager shows only once a name is to be checked; starting the machine without
    // one raises nothing.
    EXPECT_EQ(std::vector<Account::LoginError>{Account::LoginError::SsoManagerMissing}, m_errors);
    EXPECT_EQ(State::WaitingForName, machine->GetLoginState());
    // Without a manager these two calls answer with an empty address and false instead of failing.
    EXPECT_EQ(std::wstring(), machine->GetSsoLoginURL());
    EXPECT_FALSE(machine->IsSsoLoginTokenSaveNeeded());
}

TEST_F(MachineTest, LateSsoAnswerAfterTheUserLeftChangesNothing)
{
    // Makes the fake keep the machine's callback in pendingActive, so the test decides when the
    // answer comes.
    m_sso->answerAtOnce = false;
    auto machine = Make(Account::IAccountLoginStateMachine::ModeInteractive);
    machine->StartMachine();
    m_dispatcher->RunAll();
    machine->SetLoginName(L"user@example.org");
    m_dispatcher->RunAll();
    ASSERT_EQ(State::CheckingSso, machine->GetLoginState());
    // Stops the test if no callback was stored, since it is called below.
    ASSERT_TRUE(m_sso->pendingActive);

    m_keepAlive->SetOnline(false);
    m_dispatcher->RunAll();
    ASSERT_EQ(State::Offline, machine->GetLoginState());
    // Calls back for a check the machine has already left. The answer must neither move it out of
    // Offline nor raise an error.
    m_sso->pendingActive(true, false, boost::none);
    m_dispatcher->RunAll();
    EXPECT_EQ(State::Offline, machine->GetLoginState());
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(MachineTest, SingleSignOnWithStoredTokenReachesCompleteCredentials)
{
    // With single sign-on active for the name, the check leads to SsoLoginRunning and the password
    // step is skipped.
    m_sso->active = true;
    auto machine = Make(Account::IAccountLoginStateMachine::ModeInteractive);
    machine->StartMachine();
    m_dispatcher->RunAll();
    machine->SetLoginName(L"user@example.org");
    m_dispatcher->RunAll();
    ASSERT_EQ(State::SsoLoginRunning, machine->GetLoginState());
    EXPECT_EQ(qxguibackend::Detail::LoginKey::LoginModeSingleSignOn, machine->GetLoginKey()->GetLoginMode());
    EXPECT_EQ(L"https://sso.example/login", machine->GetSsoLoginURL());
    ASSERT_TRUE(m_sso->pendingLogin);

    qxguibackend::Detail::ISsoLoginManager::LoginToken token;
    token.TokenId = 77;
    token.Token = L"token text";
    // Finishes the single sign-on login as the manager would; the machine puts the token into its
    // key, which completes the credentials.
    m_sso->pendingLogin(qxhelper::CreateByteArrayTuple(4), token);
    m_dispatcher->RunAll();
    EXPECT_EQ(State::CredentialsComplete, machine->GetLoginState());
    EXPECT_TRUE(machine->GetLoginKey()->HasToken());
    EXPECT_EQ(77, machine->GetLoginKey()->GetLoginToken().TokenId);
    EXPECT_EQ((std::vector<bool>{false, true}), m_account->ssoLoginCalls);

    Account::LoginToken saved;
    saved.TokenId = 5;
    // The id 5 differs from the 77 in the key, so the check shows that the token given by the
    // caller is saved, not the one the machine holds.
    machine->SaveSsoLoginToken(saved);
    EXPECT_EQ(std::vector<std::int32_t>{5}, m_sso->savedTokens);
}

// A token given while offline waits for the device to go online; a name
// without single sign-on whose key holds a token needs no password. A
// cancelled login forgets the token: it would log in again unasked.
TEST_F(MachineTest, ATokenGivenOfflineNeedsNoPasswordAndACancelForgetsIt)
{
    m_keepAlive->SetOnline(false);
    auto machine = Make(Account::IAccountLoginStateMachine::ModeInteractive);
    machine->StartMachine();
    m_dispatcher->RunAll();
    ASSERT_EQ(State::Offline, machine->GetLoginState());

    Account::LoginToken token;
    token.TokenId = 77;
    token.TokenText = L"token text";
    // No name has been set at this point; the token alone takes the machine out of plain Offline.
    machine->SetLoginToken(token);
    m_dispatcher->RunAll();
    EXPECT_EQ(State::OfflineWithToken, machine->GetLoginState());
    m_keepAlive->SetOnline(true);
    m_dispatcher->RunAll();
    EXPECT_EQ(State::CredentialsComplete, machine->GetLoginState());
    // Neither WaitingForName nor PasswordNeeded appears: the token stands in for both steps.
    EXPECT_EQ((std::vector<Transition>{{State::NotStarted, State::Offline},
                                       {State::Offline, State::OfflineWithToken},
                                       {State::OfflineWithToken, State::CheckingSso},
                                       {State::CheckingSso, State::CredentialsComplete}}),
              m_transitions);
    // Makes sure there is a token to lose, without which the check after the cancellation would
    // prove nothing.
    ASSERT_TRUE(machine->GetLoginKey()->HasToken());

    machine->CancelLogin();
    m_dispatcher->RunAll();
    EXPECT_FALSE(machine->GetLoginKey()->HasToken());
    EXPECT_EQ(State::WaitingForName, machine->GetLoginState());
    EXPECT_EQ(1, m_cancels);
    // A cancellation asked for by the caller is reported through its own signal and not as an
    // error.
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(MachineTest, AccountLogoutWhileLoggedInStartsOverWithANewKey)
{
    auto machine = AtAuthenticating();
    // Both reports are sent before the dispatcher runs, so the machine has to work through them in
    // the order they came.
    m_account->EmitLoginState(Account::LoginState::LoggingIn);
    m_account->EmitLoginState(Account::LoginState::LoggedIn);
    m_dispatcher->RunAll();
    ASSERT_EQ(State::LoggedIn, machine->GetLoginState());
    // Holding the old key also keeps its address in use, so the comparison below cannot be misled
    // by a new key in the same place.
    const auto oldKey = machine->GetLoginKey();

    // Set before the logout because the machine reads it when it makes the new key, whose
    // visibility is checked below.
    m_account->loginMode = 2;
    m_transitions.clear();
    m_account->EmitLoginState(Account::LoginState::LoggedOut);
    m_dispatcher->RunAll();
    EXPECT_NE(oldKey, machine->GetLoginKey());
    EXPECT_EQ(Account::AccountVisibility::Visibility2, machine->GetLoginKey()->GetVisibility());
    // Automatic mode ended at 12, so the machine waits for a name.
    EXPECT_EQ((std::vector<Transition>{{State::LoggedIn, State::Offline}, {State::Offline, State::WaitingForName}}),
              m_transitions);
}

// Two codes racing each other answer the challenge exactly once; the loser
// gets error 4.
TEST_F(MachineTest, ConcurrentTwoFactorCodesAnswerOnce)
{
    // Which thread wins is up to the scheduler, so the race is run 20 times, each time with a new
    // machine.
    for (int round = 0; round < 20; ++round)
    {
        m_errors.clear();
        auto machine = AtAuthenticating();
        // Atomic because the reply runs on whichever of the two threads wins.
        std::atomic<int> answers{0};
        machine->GetLoginKey()->GetTwoFactorCallback()([&answers](std::int32_t, bool) { ++answers; });
        m_dispatcher->RunAll();
        ASSERT_EQ(State::TfaCodeAsked, machine->GetLoginState());

        std::thread first([&] { machine->SetTfaCode(111111); });
        std::thread second([&] { machine->SetTfaCode(222222); });
        first.join();
        second.join();
        // Read before the dispatcher runs: the winner answers the challenge within its own
        // SetTfaCode call.
        EXPECT_EQ(1, answers.load());
        EXPECT_EQ(std::vector<Account::LoginError>{Account::LoginError::WrongState}, m_errors);
        // Runs what the calls queued while answers is still alive, and lets the queue release this
        // round's machine.
        m_dispatcher->RunAll();
        // Disconnects this round's slots, so its machine can no longer write into the lists of the
        // next round.
        m_connections.clear();
    }
}

} // namespace
