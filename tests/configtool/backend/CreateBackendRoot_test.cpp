// The backend root as the tool builds it, over the tool's IPC object at the
// stand-in device service: the real account logs in at the stand-in's
// account master, whose final answer carries the partner list; the session
// client makes the list and writes the buddy-login setting, which the
// stand-in receives; a logout ends it all again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include <boost/make_shared.hpp>

#include "account/login/ILocalDevice.h"
#include "account/login/account/AccountFactory.h"
#include "account/login/credentials/LoginKey.h"
#include "account/login/credentials/LoginKeyStorageSettings.h"
#include "account/login/credentials/QxFullCredentialCache.h"
#include "configtool/backend/CreateBackendRoot.h"
#include "configtool/backend/IPListClientConnector.h"
#include "foundation/threads/BlockableDispatcher.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "ipc/securenetwork/SecureNetwork.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPartnerList.h"
#include "tests/support/AccountOverLink.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::Account::LoginState;
using qxpeers::DeviceServiceRecord;

namespace
{

// Limit for each wait in this file. The login, the settings and the front end run on other threads
// and over IPC, so results are polled for and not expected at once.
constexpr auto kRootWait = std::chrono::seconds(30);

// The stand-in received the buddy-login setting with that value.
std::function<bool(const DeviceServiceRecord&)> BuddyLoginWrite(bool value)
{
    return [value](const DeviceServiceRecord& r)
    {
        return qxpeers::IsFrame(1, 3)(r) && r.json["decoded"]["name"].Str() == "BuddyLoginState" &&
               r.json["decoded"]["value"].Bool() == value;
    };
}

::testing::AssertionResult LogIn(const std::shared_ptr<qxguibackend::Account::IAccount>& account)
{
    auto key = std::make_shared<qxguibackend::Detail::LoginKey>(true);
    key->SetLoginName(L"ann");
    key->SetPassword(L"first password");
    // Answers at once from within the callback, so a two-factor request does not leave the login
    // waiting for input.
    key->SetTwoFactorCallback([](qxguibackend::Detail::LoginKey::TwoFactorResponder responder) { responder(0, true); });
    // The counters are shared with the callbacks and not captured by reference, because a callback
    // may still arrive after a timeout has ended this function.
    const auto outcomes = std::make_shared<std::atomic<int>>(0);
    const auto error = std::make_shared<std::atomic<int>>(0);
    account->Login(key, std::make_shared<qxguibackend::Account::LoginResultCallback>(
                            [outcomes](std::shared_ptr<qxguibackend::Account::LoginResult>) { ++*outcomes; },
                            [outcomes, error](const qxguibackend::ErrorCode& code)
                            {
                                *error = code.GetId();
                                *outcomes += 100;
                            }));
    // A timeout also ends up here as a failure; it reports error 0, since no callback has stored a
    // code.
    if (!qxpeers::WaitForCondition([&] { return outcomes->load() != 0; }, kRootWait) || outcomes->load() != 1)
        return ::testing::AssertionFailure() << "the login failed with " << error->load();
    return ::testing::AssertionSuccess();
}

} // namespace

// The tool's IPC object at the stand-in, which knows the account "ann" with
// one computer in her list, and the root as the tool builds it there.
class CreateBackendRootAtStandIn : public ::testing::Test
{
protected:
    CreateBackendRootAtStandIn()
        : session(qxpeers::MakeToolSettings(), R"("control_center":{},"partner_list":{})"), service(session.Service())
    {
    }

    ~CreateBackendRootAtStandIn() override
    {
        // SetUp() may have stopped at an ASSERT before the root was made, and the fixture is
        // destroyed even then. Otherwise the account is shut down while the root and the IPC
        // session still exist; the session goes last, as the first member.
        if (root)
            root->ShutdownAccount();
        root.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(session.Connect()) << session.Diagnostics();
        // The name and password have to match those in LogIn(), and 123456789 is the ID that
        // ListHoldsThePump() looks up. Everything is scripted and processed before the factory is
        // built on the same settings.
        ASSERT_TRUE(service.Script({R"({"op":"login_account","account":)" + std::to_string(qxpeers::kLinkedAccountId) +
                                        R"(,"name":"ann","password":"first password"})",
                                    R"({"op":"setting","name":"ClientIdOfSession","type":"i32","value":)" +
                                        std::to_string(qxpeers::kLinkedDeviceId) + "}",
                                    R"({"op":"setting","name":"Is_Logged_In","type":"bool","value":true})",
                                    R"({"op":"pl_group","id":5,"name":"Devices","own":true})",
                                    R"({"op":"pl_computer","id":7,"marrock":123456789,"group":5,"alias":"pump"})"}));
        ASSERT_TRUE(session.WaitUntilProcessed());
        factory = std::make_shared<qxguibackend::Account::AccountFactory>(session.Settings(), session.Ipc(), session.KeepAlive());
        // The keep-alive flag reaches the local device asynchronously. Waiting for it here means
        // that the root starts with an account whose device is already kept alive.
        ASSERT_TRUE(qxpeers::WaitForCondition([&] { return factory->GetLocalDevice()->GetKeepAliveFlag(); }, kRootWait));
        qxmodellocator::BackendLinks links;
        links.ipc = session.Ipc();
        links.settings = session.Settings();
        links.configurationHub = session.Ipc()->GetConfigurationHub();
        links.deviceManagement = session.DeviceManagement();
        links.secureNetwork = session.Ipc()->GetSecureNetwork();
        root = qxmodellocator::CreateBackendRoot(factory, frontend, credentials, links);
        ASSERT_TRUE(root);
        // Connected before any login, so the first true is counted as well. The counters are
        // atomic because the slot may run on another thread than the one polling them.
        connection = root->RegisterLoggedInSlot([this](bool in) { ++(in ? ins : outs); });
        account = root->GetAccount();
        ASSERT_TRUE(account);
        // The root activated the account: it comes online.
        ASSERT_TRUE(qxpeers::WaitForCondition([&] { return account->GetLoginState() == LoginState::LoggedOut; }, kRootWait))
            << session.Diagnostics();
    }

    // The computer of the final login answer reached the list's GUI side.
    bool ListHoldsThePump()
    {
        // Each attempt takes the front end's read block anew and drops it when the lambda returns.
        // Holding one block over the whole wait would keep the front end from running the jobs
        // that bring the computer into the list.
        return qxpeers::WaitForCondition(
            [&]
            {
                const auto blocked = root->GetBlockedPartnerList();
                return blocked.object &&
                       !blocked.object->GetComputersByMarrockID(qxpartnerlist::PListMarrockID(123456789)).empty();
            },
            kRootWait);
    }

    std::size_t BuddyLoginWrites(bool value) { return service.Count(BuddyLoginWrite(value)); }

    void SetKeepAlive(bool on)
    {
        ASSERT_TRUE(service.Script({std::string(R"({"op":"setting","name":"Is_Logged_In","type":"bool","value":)") +
                                    (on ? "true" : "false") + "}"}));
    }

    // The order of the members matters: service refers into session, and the credentials below are
    // built from the session's settings, so session has to be constructed first and destroyed
    // last.
    qxpeers::ToolIpcSession session;
    qxpeers::DeviceService& service;
    std::shared_ptr<qxguibackend::Account::AccountFactory> factory;
    // A real strand dispatcher below the blockable one: its jobs run without the test pumping
    // them, unlike in the tests over hand-run dispatchers.
    const boost::shared_ptr<qxclientbase::BlockableDispatcher> frontend =
        boost::make_shared<qxclientbase::BlockableDispatcher>(
            boost::make_shared<qxclientbase::IOServiceStrandDispatcher>());
    const std::shared_ptr<qxguibackend::Account::ICredentialCache> credentials =
        std::make_shared<qxguibackend::Detail::QxFullCredentialCache>(
            std::make_shared<qxguibackend::Detail::LoginKeyStorageSettings>(session.Settings()), session.Settings());
    std::shared_ptr<qxmodellocator::IBackendRoot> root;
    std::shared_ptr<qxguibackend::Account::IAccount> account;
    boost::signals2::scoped_connection connection;
    std::atomic<int> ins{0};
    std::atomic<int> outs{0};
};

TEST_F(CreateBackendRootAtStandIn, ALoginMakesThePartnerListAndALogoutEndsIt)
{
    EXPECT_EQ(credentials, root->GetCredentialCache());
    EXPECT_EQ(frontend, root->GetFrontendDispatcher());
    EXPECT_TRUE(root->GetBackendDispatcher());
    EXPECT_TRUE(root->GetPListClientConnector());
    EXPECT_TRUE(root->GetURLHandler());
    EXPECT_TRUE(root->GetConsoleLauncherHelper());
    EXPECT_FALSE(root->GetPartnerList());

    ASSERT_TRUE(LogIn(account)) << session.Diagnostics();
    // The login's success callback and the logged-in signal are separate events, so the signal is
    // awaited on its own. The list is then asserted without a wait, since it has to exist by the
    // time the root signals true.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return ins.load() == 1; }, kRootWait));
    ASSERT_TRUE(root->GetPartnerList());
    EXPECT_TRUE(ListHoldsThePump()) << session.Diagnostics();
    EXPECT_TRUE(root->GetAccountStorageConnector());
    EXPECT_TRUE(root->GetOnlineStateHelper());
    EXPECT_TRUE(service.WaitFor(BuddyLoginWrite(true), kRootWait)) << session.Diagnostics();

    // The callbacks are left empty because the logout is observed through the root's false signal.
    account->Logout(false, std::make_shared<qxguibackend::Account::SuccessCallback>(
                               [](qxguibackend::Success) {}, [](const qxguibackend::ErrorCode&) {}));
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return outs.load() == 1; }, kRootWait)) << session.Diagnostics();
    EXPECT_FALSE(root->GetPartnerList());
    EXPECT_FALSE(root->GetAccountStorageConnector());
    EXPECT_TRUE(service.WaitFor(BuddyLoginWrite(false), kRootWait)) << session.Diagnostics();
    // The root hides the list at once, but the observer stays until the front end has run its
    // release job, hence the wait.
    EXPECT_TRUE(qxpeers::WaitForCondition([&] { return !root->GetPartnerListElementObserver(); }, kRootWait));
    EXPECT_EQ(1, ins.load());
}

TEST_F(CreateBackendRootAtStandIn, ALostKeepAliveSuspendsAndTheListStaysForTheNextLogin)
{
    ASSERT_TRUE(LogIn(account)) << session.Diagnostics();
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return ins.load() == 1; }, kRootWait));
    // Holding the list here also keeps its address in use, so the equality checks below cannot be
    // met by a new list made at the same place.
    const auto list = root->GetPartnerList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(service.WaitFor(BuddyLoginWrite(true), kRootWait)) << session.Diagnostics();

    SetKeepAlive(false);
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return outs.load() == 1; }, kRootWait)) << session.Diagnostics();
    // The suspension is logged from the session's end, which may come after
    // the login state's slot has run.
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&] { return session.LogContains("Session suspended. PartnerList stays alive."); }, kRootWait))
        << session.Diagnostics();
    EXPECT_FALSE(account->IsLoggedIn());
    EXPECT_EQ(list, root->GetPartnerList());
    EXPECT_FALSE(root->GetAccountStorageConnector());

    // The account logs in again with the same key and the same list.
    SetKeepAlive(true);
    // LogIn() is not called again: the second true has to come from the account itself once the
    // keep-alive is back.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return ins.load() == 2; }, kRootWait)) << session.Diagnostics();
    EXPECT_EQ(list, root->GetPartnerList());
    EXPECT_TRUE(root->GetAccountStorageConnector());
    EXPECT_TRUE(ListHoldsThePump()) << session.Diagnostics();
    // The suspension wrote nothing; both session starts wrote true.
    ASSERT_TRUE(session.WaitUntilProcessed());
    EXPECT_EQ(0u, BuddyLoginWrites(false));
}
