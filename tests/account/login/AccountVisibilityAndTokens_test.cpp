// The account's visibility and login tokens, twice: on a recording sender
// and hand-run dispatchers, where every end of a request (answer, error,
// time-out, refused send) is played by the test; and end to end over the
// tool's IPC link to the stand-in device service, whose account master
// answers in python and whose token records are checked with the python
// reference of the password protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/signals2/signal.hpp>

#include "account/handlers/AccountCommandHandlerFactory.h"
#include "account/login/IAccount.h"
#include "account/login/ILocalDevice.h"
#include "account/login/account/AccountFactory.h"
#include "account/login/account/IAccountSessionClient.h"
#include "account/login/credentials/LoginKey.h"
#include "account/login/exchange/IAccountSlot.h"
#include "account/session/IAccountSession.h"
#include "crypto/BuddyDataEncryption.h"
#include "foundation/commands/BCommand.h"
#include "foundation/resources/StringTable.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "tests/support/AccountOverLink.h"
#include "tests/support/Hex.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/RecordingSender.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ToolIpcSession.h"
// Last: it ends with the account class, whose name hides the namespace.
#include "tests/account/login/AccountOnRecordingSender.h"

// The fixture's header names the account's types; these are the link's.
using qxguibackend::Account::AccountFactory;
using qxguibackend::Account::IAccount;
using qxpeers::DeviceServiceRecord;
using qxpeers::IsEvent;
using qxpeers::IsFrame;
using qxpeers::ToolIpcSession;

namespace
{
// Upper limit for one wait, not for a test: a test with several waits can take several times as
// long before it fails.
constexpr auto kVisibilityWait = std::chrono::seconds(20);

TEST_F(AccountOnRecordingSender, AnswerStoresTheVisibilityAndSignalsItAfterTheCallback)
{
    LogIn();
    const auto heard = std::make_shared<Heard>();
    account_->SetVisibility(AccountVisibility::Visibility2, SuccessTo(heard));
    Pump();
    auto sent = SentOfType(33);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kDeviceId, sent[0]->command.GetParamValue<std::uint32_t>(16).second);
    EXPECT_EQ(4u, std::get<0>(sent[0]->command.GetParam(39)));
    // The visibility is sent as its value plus one, so Visibility2 goes out as 3.
    EXPECT_EQ(3u, sent[0]->command.GetParamValue<std::uint32_t>(39).second);
    // A console key logs in with visibility 3.
    EXPECT_EQ(AccountVisibility::Visibility3, account_->GetVisibility()) << "changed before the server agreed";
    EXPECT_EQ(0u, heard->Outcomes());

    // The test plays the server's consent here. Only now may the stored visibility change, which
    // is why it was still Visibility3 above.
    sent[0]->onAnswer(boost::make_shared<qxhelper::BCommand>(1), L"");
    Pump();
    EXPECT_EQ(AccountVisibility::Visibility2, account_->GetVisibility());
    EXPECT_EQ((std::vector<std::string>{"result"}), heard->Order());
    EXPECT_EQ((std::vector<std::string>{"signal 2"}), visibilitySignals_->Order());

    // The visibility in force: nothing goes out, the caller hears success,
    // nobody hears a change.
    const auto again = std::make_shared<Heard>();
    // With Visibility2 already in force, the account answers by itself: the count of type 33
    // requests and the count of signals both stay at 1.
    account_->SetVisibility(AccountVisibility::Visibility2, SuccessTo(again));
    Pump();
    EXPECT_EQ(1u, SentOfType(33).size());
    EXPECT_EQ((std::vector<std::string>{"result"}), again->Order());
    EXPECT_EQ(1u, visibilitySignals_->Order().size());
    // Without a callback it is quietly the same.
    account_->SetVisibility(AccountVisibility::Visibility2, nullptr);
    Pump();
    EXPECT_EQ(1u, SentOfType(33).size());
}

TEST_F(AccountOnRecordingSender, SecondRequestBeforeTheAnswerIsRefused)
{
    LogIn();
    const auto first = std::make_shared<Heard>();
    const auto second = std::make_shared<Heard>();
    account_->SetVisibility(AccountVisibility::Visibility1, SuccessTo(first));
    // Asked while the first request has no answer yet. The account does not queue it but refuses
    // it with id 0 of category 5, and no second request goes out.
    account_->SetVisibility(AccountVisibility::Visibility3, SuccessTo(second));
    Pump();
    ASSERT_EQ(1u, SentOfType(33).size());
    ExpectError(*second, 0, 5);
    EXPECT_EQ(0u, first->Outcomes());

    // The refusal must not have disturbed the first request: its caller still gets the result, and
    // Visibility1, not the refused Visibility3, comes into force.
    SentOfType(33)[0]->onAnswer(boost::make_shared<qxhelper::BCommand>(1), L"");
    Pump();
    EXPECT_EQ((std::vector<std::string>{"result"}), first->Order());
    EXPECT_EQ(AccountVisibility::Visibility1, account_->GetVisibility());

    // Answered: the next request goes out again.
    account_->SetVisibility(AccountVisibility::Visibility3, nullptr);
    Pump();
    EXPECT_EQ(2u, SentOfType(33).size());
}

TEST_F(AccountOnRecordingSender, EveryOtherEndOfTheRequestAnswersOnceAndLetsTheNextOneGo)
{
    // The expected id and category also choose how a row is played: id 2 fires the failure
    // callback, category 2 the error callback. The refused send is recognised by its text, so that
    // text must match the comparison in the loop.
    struct Case
    {
        const char* what;
        std::int32_t id;
        std::int32_t category;
        bool relogin;
    };
    const std::vector<Case> cases = {
        {"refused by the sender", 6, 1, false},
        {"no answer", 2, 1, false},
        {"server error 41", 41, 2, false},
        {"server error 9: the session is gone", 9, 2, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Logs in for the first row only. The later rows go on in the same session, as their
        // failures do not end it.
        if (account_->GetLoginState() != LoginState::LoggedIn)
            LogIn();
        // The recorder keeps its requests across rows, so the checks work with differences from
        // these counts.
        const size_t slotsBefore = device_->slots.size();
        const size_t logoutsBefore = SentOfType(5).size();
        const size_t sentBefore = SentOfType(33).size();
        const auto heard = std::make_shared<Heard>();
        sender_->accept = std::string(c.what) != "refused by the sender";
        account_->SetVisibility(AccountVisibility::Visibility1, SuccessTo(heard));
        Pump();
        // Accepting again before anything else is sent; otherwise the follow-up request of this
        // row would be refused too.
        sender_->accept = true;
        if (c.id == 2)
        {
            // Plays a request that ran out of time: the sender calls back with the request's type
            // and no answer.
            SentOfType(33).back()->onFailure(33);
        }
        else if (c.category == 2)
        {
            auto answer = boost::make_shared<qxhelper::BCommand>(1);
            answer->AddParamValue(2, std::uint32_t(1));
            answer->AddParamValue(3, static_cast<std::uint32_t>(c.id));
            SentOfType(33).back()->onError(answer, ErrorCode(c.id, ErrorCode::CategoryMaster));
        }
        Pump();
        ExpectError(*heard, c.id, c.category);
        if (c.id == 2)
        {
            // A time-out has no server text, so the account supplies the localized message itself.
            EXPECT_EQ(qxhelper::GetLocalizedText(1923), heard->LastError().GetMessage());
        }
        // Whatever ended the request, the old visibility stays in force and nobody is told of a
        // change.
        EXPECT_EQ(AccountVisibility::Visibility3, account_->GetVisibility());
        EXPECT_TRUE(visibilitySignals_->Order().empty());
        if (c.relogin)
        {
            // Logout, then the same key logs in again.
            EXPECT_EQ(logoutsBefore + 1, SentOfType(5).size());
            // One more slot means that the account asked the device for a second login by itself;
            // the test made no call for it.
            ASSERT_EQ(slotsBefore + 1, device_->slots.size());
            EXPECT_EQ(LoginState::LoggingIn, account_->GetLoginState());
            FinishLogin();
            EXPECT_EQ(LoginState::LoggedIn, account_->GetLoginState());
            // The checks below expect an unchanged number of logouts and slots, which does not
            // hold for a row that logged in again.
            continue;
        }
        EXPECT_EQ(logoutsBefore, SentOfType(5).size());
        EXPECT_EQ(slotsBefore, device_->slots.size());
        // The wait is over: the next request goes out.
        account_->SetVisibility(AccountVisibility::Visibility1, nullptr);
        Pump();
        // A refused send was never recorded, so that row adds only the follow-up request, 1 in
        // all. The time-out and error 41 rows add their own request as well, which makes 2.
        EXPECT_EQ(sentBefore + (c.id == 6 ? 1u : 2u), SentOfType(33).size());
        // The follow-up is ended by a failure on purpose. A success would put Visibility1 in
        // force, and the next row's request for Visibility1 would then be answered without being
        // sent.
        SentOfType(33).back()->onFailure(33);
        Pump();
    }
}

TEST_F(AccountOnRecordingSender, CurrentTokenAsksDuringTheLoginAreAnsweredByItsOutcome)
{
    struct Case
    {
        // The login runs with a transient or a stored key and then fails or succeeds; id and
        // category tell what the early caller must hear.
        const char* what;
        bool transient;
        bool fails;
        std::int32_t id; // expected error; -1: the token made after the login
        std::int32_t category;
    };
    const std::vector<Case> cases = {
        {"the login fails", true, true, 87, 2},
        {"a console login makes no token", true, false, 0, 5},
        {"a stored key gets its token", false, false, -1, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto key = Key(c.transient);
        StartLogin(key);
        const auto heard = std::make_shared<Heard>();
        // The login has started but has no outcome, so the account must keep this callback instead
        // of refusing it.
        account_->GetCurrentToken(TokenTo(heard));
        Pump();
        EXPECT_EQ(0u, heard->Outcomes()) << "answered while the login runs";
        if (c.fails)
        {
            FailLogin(ErrorCode(87, ErrorCode::CategoryMaster));
        }
        else
        {
            FinishLogin();
        }
        // Only the stored key's row expects a token. After a transient login the waiter is turned
        // away with id 0 of category 5, since no token will come.
        if (c.id >= 0)
        {
            ExpectError(*heard, c.id, c.category);
        }
        else
        {
            EXPECT_EQ(0u, heard->Outcomes()) << "answered before the token exists";
            // The login is over, but its token request has only just been sent; the waiter goes on
            // waiting until that is answered.
            auto sent = SentOfType(97);
            ASSERT_FALSE(sent.empty());
            auto answer = boost::make_shared<qxhelper::BCommand>(1);
            // The server supplies just the token's number, here 501. The 96 characters of text
            // checked below are not in the answer, so they come from the account's side.
            answer->AddParamValue(100, std::uint32_t(501));
            sent.back()->onAnswer(answer, L"");
            Pump();
            ASSERT_EQ((std::vector<std::string>{"result"}), heard->Order());
            EXPECT_EQ(501, heard->LastToken().TokenId);
            EXPECT_EQ(96u, heard->LastToken().TokenText.size());
            // Now the key holds it and answers at once.
            const auto later = std::make_shared<Heard>();
            account_->GetCurrentToken(TokenTo(later));
            // Running the back end alone is enough, unlike for a temporary token, which needs the
            // front end's turn as well.
            backend_->RunAll();
            ASSERT_EQ(1u, later->Outcomes());
            EXPECT_EQ(501, later->LastToken().TokenId);
        }
        // A failed login leaves nothing to log out. The other rows must log out, so that the next
        // StartLogin begins from the logged-out state.
        if (account_->GetLoginState() == LoginState::LoggedIn)
        {
            account_->Logout(false, nullptr);
            Pump();
        }
        EXPECT_EQ(1u, heard->Outcomes()) << "a waiter that was answered hears again at the logout";
        // Logged out without a key: refused at once.
        const auto loggedOut = std::make_shared<Heard>();
        account_->GetCurrentToken(TokenTo(loggedOut));
        Pump();
        ExpectError(*loggedOut, 0, 5);
    }
}

TEST_F(AccountOnRecordingSender, TemporaryTokenAsksForSixtySecondsAndArrivesOnTheFrontEnd)
{
    // Without a session the request is refused locally, and no type 97 command may reach the
    // sender.
    const auto early = std::make_shared<Heard>();
    account_->CreateTemporaryToken(TokenTo(early));
    Pump();
    ExpectError(*early, 0, 5);
    EXPECT_TRUE(SentOfType(97).empty());

    LogIn();
    const auto heard = std::make_shared<Heard>();
    account_->CreateTemporaryToken(TokenTo(heard));
    Pump();
    auto sent = SentOfType(97);
    ASSERT_EQ(1u, sent.size());
    // Parameter 202 is 1 and the lifetime of 60 goes into 203, while 205 has to be absent, not
    // merely zero.
    EXPECT_EQ(1, sent[0]->command.GetParamValue<std::uint8_t>(202).second);
    EXPECT_EQ(60u, sent[0]->command.GetParamValue<std::uint32_t>(203).second);
    EXPECT_FALSE(sent[0]->command.HasParam(205));
    auto answer = boost::make_shared<qxhelper::BCommand>(1);
    answer->AddParamValue(100, std::uint32_t(502));
    sent[0]->onAnswer(answer, L"");
    // The two dispatchers are run one after the other instead of through Pump, which would hide on
    // which of them the token arrives.
    backend_->RunAll();
    EXPECT_EQ(0u, heard->Outcomes()) << "the token must arrive on the front end";
    frontend_->RunAll();
    ASSERT_EQ(1u, heard->Outcomes());
    EXPECT_EQ(502, heard->LastToken().TokenId);

    // A refused send answers at once.
    sender_->accept = false;
    const auto refused = std::make_shared<Heard>();
    account_->CreateTemporaryToken(TokenTo(refused));
    Pump();
    ExpectError(*refused, 6, 1);
}

// Offline, a login with a stored token waits in a session that starts
// suspended for the token's account; its callback waits with it.
TEST_F(AccountOnRecordingSender, ATokenLoginAskedForOfflineWaitsInASuspendedSession)
{
    // Going inactive first moves the account to its offline state; the login below depends on
    // that.
    account_->SetActive(false);
    Pump();
    ASSERT_EQ(LoginState::LoggedOutOffline, account_->GetLoginState());
    // The handler fills this local vector by reference, and the account outlives it, so the
    // connection is cut before the test ends.
    std::vector<std::shared_ptr<qxguibackend::Account::IAccountSession>> created;
    const auto connection = account_->ConnectSessionCreated(
        [&created](const std::shared_ptr<qxguibackend::Account::IAccountSession>& session)
        { created.push_back(session); });

    auto key = std::make_shared<LoginKey>(false);
    // Offline no server can say whose token this is, so the key has to bring the account id along.
    // The session data read below shows the same id and token text.
    key->SetAccountId(kAccountId);
    key->SetLoginToken(LoginToken{5, L"stored token", L"secret"});
    const auto heard = std::make_shared<Heard>();
    account_->Login(key, std::make_shared<LoginResultCallback>([heard](std::shared_ptr<LoginResult>)
                                                               { heard->Note("result"); },
                                                               [heard](const ErrorCode&) { heard->Note("error"); }));
    Pump();

    EXPECT_EQ(LoginState::LoggingInOffline, account_->GetLoginState());
    ASSERT_EQ(1u, created.size());
    // The session announced by the signal and the one the account hands out must be the same
    // object.
    ASSERT_EQ(created[0], account_->GetSession());
    const auto data = created[0]->GetSessionData();
    ASSERT_TRUE(data);
    EXPECT_EQ(2, data->GetState());
    EXPECT_EQ(kAccountId, data->GetAccountId());
    EXPECT_EQ(L"stored token", data->GetLoginToken());
    EXPECT_TRUE(device_->slots.empty()) << "nothing goes to the server offline";
    EXPECT_EQ(0u, heard->Outcomes());

    // The session only waits: it has no temporary token to give.
    const auto temporary = std::make_shared<Heard>();
    account_->CreateTemporaryToken(TokenTo(temporary));
    Pump();
    ExpectError(*temporary, 0, 5);
    EXPECT_TRUE(SentOfType(97).empty());
    connection.disconnect();
}

// A login's token that the server refused or never answered is not being
// made any more: whoever asks for the current token afterwards hears at once.
TEST_F(AccountOnRecordingSender, AFailedLoginTokenLeavesNoCallerWaiting)
{
    // The flag chooses the callback: true plays a server error, false a request that was never
    // answered.
    const std::vector<std::pair<const char*, bool>> ends = {{"refused", true}, {"unanswered", false}};
    for (const auto& end : ends)
    {
        SCOPED_TRACE(end.first);
        const auto waiting = std::make_shared<Heard>();
        LogIn(false);
        // This caller joins while the login's token request is still open, so it has to be
        // answered by that request's failure.
        account_->GetCurrentToken(TokenTo(waiting));
        Pump();
        auto sent = SentOfType(97);
        ASSERT_FALSE(sent.empty());
        // The error arrives without an answer command, so the account must get by with the error
        // code alone.
        if (end.second)
            sent.back()->onError(nullptr, ErrorCode(87, ErrorCode::CategoryMaster));
        else
            sent.back()->onFailure(97);
        Pump();
        ASSERT_EQ(1u, waiting->Outcomes()) << "the waiter hears the failure";

        const auto later = std::make_shared<Heard>();
        // If the account still believed the token was being made, this callback would wait for an
        // event that never comes. It must be refused within the same Pump.
        account_->GetCurrentToken(TokenTo(later));
        Pump();
        ExpectError(*later, 0, 5);
        // Ends the session, so that the second row starts with a login of its own.
        account_->Logout(false, nullptr);
        Pump();
    }
}

TEST_F(AccountOnRecordingSender, UpgradeNeedsTheLoggedOutState)
{
    LogIn();
    const auto heard = std::make_shared<Heard>();
    // The key is null, but the account is logged in, and that alone decides the answer: id 0 of
    // category 5.
    account_->UpgradeLocalAccount(nullptr, SuccessTo(heard));
    EXPECT_EQ(0u, heard->Outcomes()) << "answered on the caller's thread";
    Pump();
    ExpectError(*heard, 0, 5);
    // No callback: nothing to answer, nothing happens.
    account_->UpgradeLocalAccount(nullptr, nullptr);
    Pump();
    EXPECT_EQ(1u, heard->Outcomes());
}

// ================================================================ over the link

class AccountVisibilityOverLink : public ::testing::Test
{
protected:
    // Each step needs the one before it: the account is made on the connected session, and the
    // signal handler needs the account. A fatal failure here keeps the test body from running,
    // though TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(qxhelper::LoadStringTable(kVisibilityEnglish));
        session_ = std::make_unique<ToolIpcSession>(qxpeers::MakeToolSettings());
        ASSERT_TRUE(session_->Connect()) << session_->Diagnostics();
        ASSERT_TRUE(linked_.Make(*session_)) << session_->Diagnostics();
        account_ = linked_.account;
        // The handler owns a share of the recorder, so a late signal still has somewhere to write.
        account_->ConnectVisibilityChanged([heard = signals_](AccountVisibility visibility)
                                           { heard->Note("signal " + std::to_string(static_cast<int>(visibility))); });
    }

    // Takes things down against the order of SetUp: first the test's own reference, then the
    // linked account, and last the session it talks through.
    void TearDown() override
    {
        account_.reset();
        linked_.Shutdown();
        session_.reset();
    }

    // The reference belongs to the session and is valid only until TearDown releases it.
    qxpeers::DeviceService& Service() { return session_->Service(); }

    void Script(std::initializer_list<std::string> lines)
    {
        ASSERT_TRUE(Service().Script(lines)) << session_->Diagnostics();
    }

    // Looks at the present state, so one that the account merely passes through can be missed. Use
    // it for states that last.
    bool WaitForState(LoginState state)
    {
        return qxpeers::WaitForCondition([&] { return account_->GetLoginState() == state; }, kVisibilityWait);
    }

    // Returns once at least this many outcomes are in. Tests that care about the exact number or
    // kind compare the recorded order afterwards.
    bool WaitForOutcomes(const std::shared_ptr<Heard>& heard, size_t count)
    {
        return qxpeers::WaitForCondition([&] { return heard->Outcomes() >= count; }, kVisibilityWait);
    }

    std::shared_ptr<LoginKey> Key(bool transient, const std::wstring& password = L"first password")
    {
        auto key = std::make_shared<LoginKey>(transient);
        key->SetLoginName(L"ann");
        key->SetPassword(password);
        // Aborts at once if a second factor is ever asked for, so an unexpected step ends the
        // login instead of leaving the test to wait for a user.
        key->SetTwoFactorCallback([](LoginKey::TwoFactorResponder responder) { responder(0, true); });
        return key;
    }

    std::shared_ptr<LoginResultCallback> LoginCallback(const std::shared_ptr<Heard>& heard)
    {
        return std::make_shared<LoginResultCallback>([heard](std::shared_ptr<LoginResult>) { heard->Note("result"); },
                                                     [heard](const ErrorCode& error)
                                                     {
                                                         {
                                                             // The error is stored before it is noted, because a
                                                             // waiting test wakes on the number of outcomes and
                                                             // may read the last error right away. The inner
                                                             // block releases the mutex before Note works on the
                                                             // same record.
                                                             std::lock_guard<std::mutex> lock(heard->mutex);
                                                             heard->errors.push_back(error);
                                                         }
                                                         heard->Note("error");
                                                     });
    }

    // Waits for the state separately after the result, so the test does not depend on which of the
    // two becomes visible first.
    void LogIn(const std::shared_ptr<LoginKey>& key)
    {
        const auto heard = std::make_shared<Heard>();
        account_->Login(key, LoginCallback(heard));
        ASSERT_TRUE(WaitForOutcomes(heard, 1)) << session_->Diagnostics();
        ASSERT_EQ((std::vector<std::string>{"result"}), heard->Order()) << session_->Diagnostics();
        ASSERT_TRUE(WaitForState(LoginState::LoggedIn));
    }

    size_t Count(const std::string& event) { return Service().Count(IsEvent(event)); }

    // Declared before the linked account and the account, so it is destroyed after them, in
    // keeping with TearDown.
    std::unique_ptr<ToolIpcSession> session_;
    qxpeers::LinkedAccount linked_;
    std::shared_ptr<IAccount> account_;
    const std::shared_ptr<Heard> signals_ = std::make_shared<Heard>();
};

} // namespace

TEST_F(AccountVisibilityOverLink, VisibilityGoesOutAsValuePlusOneAndIsSignalled)
{
    // A stored (not transient) key keeps the new visibility for its next login.
    const auto key = Key(false);
    LogIn(key);
    // A stored key's login also makes a token. Waiting for it lets that exchange finish before the
    // visibility request starts.
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_token_stored"), kVisibilityWait)) << session_->Diagnostics();

    const auto heard = std::make_shared<Heard>();
    account_->SetVisibility(AccountVisibility::Visibility2, SuccessTo(heard));
    ASSERT_TRUE(WaitForOutcomes(heard, 1)) << session_->Diagnostics();
    EXPECT_EQ((std::vector<std::string>{"result"}), heard->Order());
    // Two views of one request: the frame shows the parameters as they crossed the link, the event
    // shows that the account master accepted them.
    DeviceServiceRecord frame, seen;
    ASSERT_TRUE(Service().WaitFor(IsFrame(3, 33), kVisibilityWait, &frame));
    EXPECT_EQ(qxpeers::HexU32(kDeviceId), frame.Param(16));
    EXPECT_EQ(qxpeers::HexU32(3), frame.Param(39));
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_visibility"), kVisibilityWait, &seen));
    EXPECT_TRUE(seen.json["ok"].Bool());
    // The success callback has already come, but the signal is a separate delivery and may arrive
    // a little later.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return !signals_->Order().empty(); }, kVisibilityWait));
    EXPECT_EQ((std::vector<std::string>{"signal 2"}), signals_->Order());
    EXPECT_EQ(AccountVisibility::Visibility2, account_->GetVisibility());
    EXPECT_EQ(AccountVisibility::Visibility2, key->GetVisibility());

    // Once more the same: success, and the stand-in hears nothing.
    const auto again = std::make_shared<Heard>();
    account_->SetVisibility(AccountVisibility::Visibility2, SuccessTo(again));
    ASSERT_TRUE(WaitForOutcomes(again, 1));
    EXPECT_EQ((std::vector<std::string>{"result"}), again->Order());
    ASSERT_TRUE(Service().Sync());
    EXPECT_EQ(1u, Service().Count(IsFrame(3, 33)));
    EXPECT_EQ(1u, signals_->Order().size());
}

TEST_F(AccountVisibilityOverLink, ErrorNineFromTheMasterLogsOutAndInAgain)
{
    LogIn(Key(true));
    // The rule applies once: the first visibility request gets error 9, while the one made after
    // the new login is handled normally.
    Script({R"({"op":"account_rule","type":33,"do":"error","code":9,"times":1})"});
    // The login above has already been counted, so the test waits for exactly one more than this.
    const size_t logins = Count("login_finished");
    const auto heard = std::make_shared<Heard>();
    account_->SetVisibility(AccountVisibility::Visibility1, SuccessTo(heard));
    ASSERT_TRUE(WaitForOutcomes(heard, 1)) << session_->Diagnostics();
    ExpectError(*heard, 9, 2);
    // On the wire: the logout, then a new login that the master completes.
    ASSERT_TRUE(Service().WaitFor(IsFrame(3, 5), kVisibilityWait)) << session_->Diagnostics();
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return Count("login_finished") == logins + 1; }, kVisibilityWait))
        << session_->Diagnostics();
    EXPECT_TRUE(WaitForState(LoginState::LoggedIn));
    // The console key's visibility, unchanged.
    EXPECT_EQ(AccountVisibility::Visibility3, account_->GetVisibility());
    EXPECT_TRUE(signals_->Order().empty());
    EXPECT_TRUE(session_->LogContains("Account::SetVisibility: setting visibility failed: 9"));

    // The new session takes visibility changes again.
    const auto after = std::make_shared<Heard>();
    account_->SetVisibility(AccountVisibility::Visibility0, SuccessTo(after));
    ASSERT_TRUE(WaitForOutcomes(after, 1)) << session_->Diagnostics();
    EXPECT_EQ((std::vector<std::string>{"result"}), after->Order());
    DeviceServiceRecord seen;
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_visibility"), kVisibilityWait, &seen));
    // Visibility0 also follows the plus-one rule and arrives as 1.
    EXPECT_EQ(1, seen.json["p39"].Int());
}

TEST_F(AccountVisibilityOverLink, TemporaryTokenIsValidForSixtySeconds)
{
    LogIn(Key(true));
    const auto heard = std::make_shared<Heard>();
    account_->CreateTemporaryToken(TokenTo(heard));
    ASSERT_TRUE(WaitForOutcomes(heard, 1)) << session_->Diagnostics();
    ASSERT_EQ((std::vector<std::string>{"result"}), heard->Order()) << session_->Diagnostics();
    // A copy, so the checks below all work on the same token.
    const LoginToken token = heard->LastToken();
    EXPECT_EQ(96u, token.TokenText.size());
    EXPECT_EQ(16u, token.TokenSecret.size());

    DeviceServiceRecord frame, stored, account;
    ASSERT_TRUE(Service().WaitFor(IsFrame(3, 97), kVisibilityWait, &frame));
    // One byte in hexadecimal, the value 1. An empty string for 205 below stands for a parameter
    // that was not sent.
    EXPECT_EQ("01", frame.Param(202));
    EXPECT_EQ(qxpeers::HexU32(60), frame.Param(203));
    EXPECT_TRUE(frame.Param(205).empty());
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_token_stored"), kVisibilityWait, &stored));
    // The token's number is the one under which the server stored it, not one the client made up.
    EXPECT_EQ(stored.json["token"].Int(), token.TokenId);
    EXPECT_EQ(static_cast<long long>(kAccountId), stored.json["account"].Int());
    // This event supplies the account key with which the python check compares the unwrapped one.
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_account"), kVisibilityWait, &account));

    // python: the verifier is the token text's and the wrapped account key
    // opens with it; another text fits neither.
    std::string output;
    EXPECT_TRUE(qxpeers::PythonTokenCheck(stored, account.json["key_n"].Str(), token.TokenText, &output)) << output;
    EXPECT_EQ("verifier ok\nkey ok\n", output);
    std::wstring other = token.TokenText;
    // Swaps the first character for a or, if it is an a already, for b, so the altered text is
    // certain to differ while its length stays 96.
    other[0] = other[0] == L'a' ? L'b' : L'a';
    // The counter-check: it shows that the python reference can reject a token, so the success
    // above means something.
    EXPECT_FALSE(qxpeers::PythonTokenCheck(stored, account.json["key_n"].Str(), other, &output)) << output;
    EXPECT_EQ("verifier bad\nkey bad\n", output);

    EXPECT_FALSE(session_->LogContains(qxstd::ToUtf8(token.TokenText))) << "the token text reached the log";
}

TEST_F(AccountVisibilityOverLink, CurrentTokenDuringALoginIsTheLoginsTokenOrItsError)
{
    // A stored key: the login makes the token that the early ask waits for.
    {
        const auto key = Key(false);
        const auto login = std::make_shared<Heard>();
        const auto heard = std::make_shared<Heard>();
        account_->Login(key, LoginCallback(login));
        // Asked right after Login, without waiting for any outcome, so that the request falls into
        // the running login.
        account_->GetCurrentToken(TokenTo(heard));
        ASSERT_TRUE(WaitForOutcomes(heard, 1)) << session_->Diagnostics();
        ASSERT_EQ((std::vector<std::string>{"result"}), heard->Order()) << session_->Diagnostics();
        DeviceServiceRecord stored;
        ASSERT_TRUE(Service().WaitFor(IsEvent("login_token_stored"), kVisibilityWait, &stored));
        EXPECT_EQ(stored.json["token"].Int(), heard->LastToken().TokenId);
        // The waiter and the key must hold the same token; a second one made just for the waiter
        // would have another text.
        EXPECT_EQ(key->GetLoginToken().TokenText, heard->LastToken().TokenText);
        ASSERT_TRUE(WaitForState(LoginState::LoggedIn));

        // Asked again: the same token at once, nothing sent.
        const auto later = std::make_shared<Heard>();
        account_->GetCurrentToken(TokenTo(later));
        ASSERT_TRUE(WaitForOutcomes(later, 1));
        EXPECT_EQ(heard->LastToken().TokenId, later->LastToken().TokenId);
        // Both requests were served by the single type 97 frame that the login sent; the later one
        // was answered from the key.
        EXPECT_EQ(1u, Service().Count(IsFrame(3, 97)));
        // The second login below needs a logged-out account, so the test waits until the logout
        // has taken effect.
        account_->Logout(false, nullptr);
        ASSERT_TRUE(WaitForState(LoginState::LoggedOut));
    }
    // A wrong password: the ask hears the login's own error.
    {
        const auto login = std::make_shared<Heard>();
        const auto heard = std::make_shared<Heard>();
        account_->Login(Key(true, L"wrong"), LoginCallback(login));
        account_->GetCurrentToken(TokenTo(heard));
        ASSERT_TRUE(WaitForOutcomes(heard, 1)) << session_->Diagnostics();
        ASSERT_TRUE(WaitForOutcomes(login, 1)) << session_->Diagnostics();
        ASSERT_EQ((std::vector<std::string>{"error"}), heard->Order());
        // Compared with the login's own error instead of a fixed number, since the rule is that
        // both callers hear the same thing. Only the category, 2 as for the other server errors,
        // is fixed.
        EXPECT_EQ(login->LastError().GetId(), heard->LastError().GetId());
        EXPECT_EQ(login->LastError().GetCategory(), heard->LastError().GetCategory());
        EXPECT_EQ(2, heard->LastError().GetCategory());
    }
}
