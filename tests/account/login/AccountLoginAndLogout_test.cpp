// The account's login and logout on a recording sender and hand-run
// dispatchers: what listeners and callers see of the login state and the
// company, which session a login runs in, what a cancelled or restarted login
// leaves for the next one, and how each end of the logout command reaches the
// caller.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "account/company/ICompany.h"
#include "account/session/IAccountSession.h"
#include "account/session/IAccountSessionData.h"
#include "account/session/SessionStateBase.h"
// Last: it ends with the account class, whose name hides the namespace.
#include "tests/account/login/AccountOnRecordingSender.h"

namespace
{
using qxguibackend::Account::IAccountSession;

constexpr std::uint32_t kLoginCompanyId = 12;

void AddCompany(qxhelper::BCommand& answer)
{
    answer.AddParamValue(95, kLoginCompanyId);
    answer.AddParamString(83, L"Works");
    answer.AddParamValue(84, std::uint32_t(0x100));
}

class AccountLoginAndLogout : public AccountOnRecordingSender
{
};

// Each change as announced, with what the account answered inside the
// listener: its state and whether it had a company.
using Announced = std::tuple<LoginState, LoginState, bool>;

TEST_F(AccountLoginAndLogout, ListenersAndTheLoginsCallerSeeTheStateTheyAreToldAndTheCompanyOnlyWhileLoggedIn)
{
    std::vector<Announced> announced;
    const auto connection = account_->ConnectLoginStateChanged(
        [this, &announced](LoginState state, const ErrorCode&)
        { announced.emplace_back(state, account_->GetLoginState(), account_->GetCompany() != nullptr); });
    bool loggedInInCallback = false;
    std::int32_t companyInCallback = -1;
    account_->Login(Key(true), std::make_shared<LoginResultCallback>(
                                   [&](std::shared_ptr<LoginResult>)
                                   {
                                       loggedInInCallback = account_->IsLoggedIn();
                                       const auto company = account_->GetCompany();
                                       companyInCallback = company ? company->GetCompanyId() : 0;
                                   },
                                   [](const ErrorCode&) {}));
    Pump();
    FinishLogin(AddCompany);
    EXPECT_TRUE(loggedInInCallback) << "the login's own callback finds the account not yet logged in";
    EXPECT_EQ(static_cast<std::int32_t>(kLoginCompanyId), companyInCallback);

    account_->Logout(false, nullptr);
    Pump();
    EXPECT_EQ(nullptr, account_->GetCompany()) << "the company outlives the login";
    const std::vector<Announced> expected = {Announced{LoginState::LoggingIn, LoginState::LoggingIn, false},
                                             Announced{LoginState::LoggedIn, LoginState::LoggedIn, true},
                                             Announced{LoginState::LoggedOut, LoginState::LoggedOut, false}};
    EXPECT_EQ(expected, announced);
    connection.disconnect();
}

// A logged-out account hands out no session; the next login gets a new one,
// also when a listener of the logout starts it before the ended session is
// forgotten.
TEST_F(AccountLoginAndLogout, ALoginAfterALogoutRunsInANewSession)
{
    std::vector<std::shared_ptr<IAccountSession>> created;
    const auto creation = account_->ConnectSessionCreated([&created](const std::shared_ptr<IAccountSession>& session)
                                                          { created.push_back(session); });
    LogIn();
    account_->Logout(false, nullptr);
    Pump();
    EXPECT_EQ(nullptr, account_->GetSession()) << "the ended session is still handed out";

    LogIn();
    bool asked = false;
    const auto again = std::make_shared<Heard>();
    const auto relogin = account_->ConnectLoginStateChanged(
        [&](LoginState state, const ErrorCode&)
        {
            if (state != LoginState::LoggedOut || asked)
                return;
            asked = true;
            StartLogin(Key(true), again);
        });
    account_->Logout(false, nullptr);
    Pump();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(device_->slots.back()->running);
    FinishLogin();
    relogin.disconnect();

    ASSERT_EQ((std::vector<std::string>{"result"}), again->Order());
    ASSERT_EQ(3u, created.size()) << "a login ran in a session that had ended";
    EXPECT_NE(created[1], created[2]);
    ASSERT_EQ(created[2], account_->GetSession());
    const auto data = created[2]->GetSessionData();
    ASSERT_TRUE(data);
    EXPECT_EQ(qxguibackend::Detail::SessionStateBase::StateNumberConnected, data->GetState());
    creation.disconnect();
}

// A logout while the slot cannot stop the login turns the login's answer
// into a cancellation; the login after it is not cancelled as well.
TEST_F(AccountLoginAndLogout, ALogoutCancelsTheRunningLoginAndNotTheNextOne)
{
    const auto first = std::make_shared<Heard>();
    StartLogin(Key(true), first);
    const auto logout = std::make_shared<Heard>();
    account_->Logout(false, SuccessTo(logout));
    Pump();
    EXPECT_EQ((std::vector<std::string>{"result"}), logout->Order());
    FinishLogin();
    ExpectError(*first, 9, 1);
    EXPECT_EQ(1u, SentOfType(5).size()) << "the session the server opened is not closed again";
    EXPECT_EQ(LoginState::LoggedOut, account_->GetLoginState());

    const auto second = std::make_shared<Heard>();
    StartLogin(Key(true), second);
    FinishLogin();
    EXPECT_EQ((std::vector<std::string>{"result"}), second->Order());
    EXPECT_EQ(LoginState::LoggedIn, account_->GetLoginState());
}

// A lost keep-alive connection restarts a login five times, then it fails;
// the next login has its own five.
// The device lends one account slot at a time. A front end told that the
// login failed may start the next one at once: by then the failed login's
// slot must be back, or the next login finds the device taken.
TEST_F(AccountLoginAndLogout, AFailedLoginGivesTheSlotBackBeforeTheFrontEndHearsOfIt)
{
    const auto heard = std::make_shared<Heard>();
    StartLogin(Key(true), heard);
    const auto slot = device_->slots.back();
    slot->running = false;
    const auto error = std::move(slot->error);
    slot->result = nullptr;
    slot->error = nullptr;
    const std::weak_ptr<FakeSlot> lent = slot;
    std::vector<long> holdersAtPost;
    frontend_->onPost = [lent, &holdersAtPost] { holdersAtPost.push_back(lent.use_count()); };
    error(ErrorCode(24, ErrorCode::CategoryMaster));
    frontend_->onPost = nullptr;
    Pump();

    ExpectError(*heard, 24, ErrorCode::CategoryMaster);
    EXPECT_EQ(LoginState::LoggedOut, account_->GetLoginState());
    ASSERT_FALSE(holdersAtPost.empty());
    // Only the fake device's list and this test hold it.
    for (const long holders : holdersAtPost)
        EXPECT_EQ(2, holders);
}

// The same after a logout: a front end that sees the account logged out may
// log in again at once.
TEST_F(AccountLoginAndLogout, ALogoutGivesTheSlotBackBeforeTheFrontEndSeesTheAccountLoggedOut)
{
    LogIn();
    const std::weak_ptr<FakeSlot> lent = device_->slots.back();
    std::vector<long> holdersAtPost;
    frontend_->onPost = [lent, &holdersAtPost] { holdersAtPost.push_back(lent.use_count()); };
    account_->Logout(false, nullptr);
    Pump();
    frontend_->onPost = nullptr;

    EXPECT_EQ(LoginState::LoggedOut, account_->GetLoginState());
    ASSERT_FALSE(holdersAtPost.empty());
    // The logged-out state is the last news: only the fake device's list
    // holds the slot by then.
    EXPECT_EQ(1, holdersAtPost.back());
}

TEST_F(AccountLoginAndLogout, EachLoginHasItsOwnRestartsAfterALostConnection)
{
    const auto lose = [this]
    {
        device_->keepAlive = false;
        device_->changed();
        Pump();
    };
    const auto regain = [this]
    {
        device_->keepAlive = true;
        device_->changed();
        Pump();
    };
    const auto first = std::make_shared<Heard>();
    StartLogin(Key(true), first);
    for (int restart = 1; restart <= 5; ++restart)
    {
        SCOPED_TRACE(restart);
        lose();
        EXPECT_EQ(LoginState::LoggingInOffline, account_->GetLoginState());
        regain();
        ASSERT_TRUE(device_->slots.back()->running) << "the login did not start again";
    }
    lose();
    ExpectError(*first, 10, 1);
    regain();
    EXPECT_EQ(LoginState::LoggedOut, account_->GetLoginState());

    const auto second = std::make_shared<Heard>();
    StartLogin(Key(true), second);
    lose();
    EXPECT_EQ(0u, second->Outcomes()) << "the next login fails at its first lost connection";
    EXPECT_EQ(LoginState::LoggingInOffline, account_->GetLoginState());
    regain();
    FinishLogin();
    EXPECT_EQ((std::vector<std::string>{"result"}), second->Order());
}

// Answered, a login's callback (and whatever it holds) is let go.
TEST_F(AccountLoginAndLogout, TheAccountLetsGoOfALoginsCallbackOnceItIsAnswered)
{
    for (const bool succeeds : {true, false})
    {
        SCOPED_TRACE(succeeds ? "success" : "failure");
        std::weak_ptr<LoginResultCallback> held;
        {
            const auto callback = std::make_shared<LoginResultCallback>([](std::shared_ptr<LoginResult>) {},
                                                                        [](const ErrorCode&) {});
            held = callback;
            account_->Login(Key(true), callback);
        }
        Pump();
        ASSERT_TRUE(device_->slots.back()->running);
        if (succeeds)
            FinishLogin();
        else
            FailLogin(ErrorCode(87, ErrorCode::CategoryMaster));
        EXPECT_TRUE(held.expired()) << "the account still holds the answered callback";
        account_->Logout(false, nullptr);
        Pump();
    }
}

// Each end of the logout command reaches the caller once, on the front end.
TEST_F(AccountLoginAndLogout, EveryEndOfTheLogoutCommandAnswersItsCaller)
{
    struct Case
    {
        const char* what;
        bool sent;
        std::function<void(qxpeers::RecordingSender::Sent&)> end;
        std::int32_t id; // -1: success
        std::int32_t category;
    };
    const std::vector<Case> cases = {
        {"confirmed", true,
         [](qxpeers::RecordingSender::Sent& sent) { sent.onAnswer(boost::make_shared<qxhelper::BCommand>(5), L""); },
         -1, -1},
        {"refused by the server", true,
         [](qxpeers::RecordingSender::Sent& sent)
         { sent.onError(nullptr, ErrorCode(87, ErrorCode::CategoryMaster)); },
         87, 2},
        {"unanswered", true, [](qxpeers::RecordingSender::Sent& sent) { sent.onFailure(5); }, 2, 1},
        {"not sent", false, nullptr, 6, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogIn();
        const size_t before = SentOfType(5).size();
        sender_->accept = c.sent;
        const auto heard = std::make_shared<Heard>();
        account_->Logout(false, SuccessTo(heard));
        Pump();
        sender_->accept = true;
        EXPECT_EQ(LoginState::LoggedOut, account_->GetLoginState());
        if (c.sent)
        {
            ASSERT_EQ(before + 1, SentOfType(5).size());
            EXPECT_EQ(0u, heard->Outcomes()) << "answered before the server";
            c.end(*SentOfType(5).back());
            Pump();
        }
        if (c.id < 0)
            EXPECT_EQ((std::vector<std::string>{"result"}), heard->Order());
        else
            ExpectError(*heard, c.id, c.category);
    }
}

} // namespace
