// The backend root over the real session client and connector and a
// scripted account: the logged-in signal, the session rule of its getters,
// the guarded getters' hold on the front end, and what the buddy keys read.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "account/session/IAccountSession.h"
#include "configtool/backend/BackendRoot.h"
#include "ipc/link/IpcCommandHandler.h"
#include "partnerlist/core/IPartnerList.h"
#include "tests/configtool/backend/BackendTestSupport.h"

using qxbackendtest::ClientRig;
using qxguibackend::Account::LoginState;
using qxmodellocator::Detail::BackendRoot;

namespace
{

// Upper limit for the waits between the test and its wizard thread, so that a lost hand-over ends
// in a failed check and not in a hang.
constexpr auto kWait = std::chrono::seconds(30);

// Construction and Init are two steps. Init works on a root that a shared_ptr already owns, which
// matters because the account info handler's maker is given a weak pointer to the root.
std::shared_ptr<BackendRoot> MakeRoot(ClientRig& rig)
{
    auto root = std::make_shared<BackendRoot>(rig.client, rig.connector, rig.settings.settings, nullptr, nullptr);
    root->Init();
    return root;
}

} // namespace

TEST(BackendRoot, TheLoggedInSignalFollowsTheLoginState)
{
    ClientRig rig;
    const auto root = MakeRoot(rig);
    // Activated once, after the handler is connected.
    EXPECT_EQ(std::vector<bool>{true}, rig.account->activeCalls);

    std::vector<bool> seen;
    boost::signals2::connection connection = root->RegisterLoggedInSlot([&](bool in) { seen.push_back(in); });
    // Each row lists the whole history expected so far, not just what its own step adds. A
    // repeated LoggedIn is reported again, so the signal is not reduced to changes: after true,
    // false, true the last row expects a fourth entry, true. The logging-in states add nothing
    // here.
    const struct
    {
        LoginState state;
        std::vector<bool> expected;
    } steps[] = {
        {LoginState::LoggingInOffline, {}},
        {LoginState::LoggingIn, {}},
        {LoginState::LoggedIn, {true}},
        {LoginState::LoggedOut, {true, false}},
        {LoginState::LoggingInOffline, {true, false}},
        {LoginState::LoggedIn, {true, false, true}},
        {LoginState::LoggedIn, {true, false, true, true}},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(static_cast<int>(step.state));
        // Nothing is pumped in this loop, so the root has to pass the state on before
        // EmitLoginState returns.
        rig.account->EmitLoginState(step.state);
        EXPECT_EQ(step.expected, seen);
    }
    connection.disconnect();
    // With the slot still connected, this LoggedOut after a LoggedIn would append a fifth entry.
    rig.account->EmitLoginState(LoginState::LoggedOut);
    EXPECT_EQ(4u, seen.size());
}

TEST(BackendRoot, ALoginStateAtInitCountsAsTheLastOne)
{
    ClientRig rig;
    // Emitted before the root exists, so the root cannot have heard it as a signal. The false seen
    // below shows that Init takes over the state the account already holds.
    rig.account->EmitLoginState(LoginState::LoggedIn);
    const auto root = MakeRoot(rig);
    std::vector<bool> seen;
    root->RegisterLoggedInSlot([&](bool in) { seen.push_back(in); });
    rig.account->EmitLoginState(LoginState::LoggedOut);
    EXPECT_EQ(std::vector<bool>{false}, seen);
}

TEST(BackendRoot, TheSessionObjectsFollowTheSessionRule)
{
    ClientRig rig;
    const auto root = MakeRoot(rig);
    auto& account = *rig.account;
    EXPECT_FALSE(root->GetPartnerList());

    rig.Start();
    // Made, but not handed out before the login completes.
    EXPECT_FALSE(root->GetPartnerList());
    // The observer is not subject to the login check: it is handed out as soon as the session
    // start has made it.
    EXPECT_TRUE(root->GetPartnerListElementObserver());
    account.EmitLoginState(LoginState::LoggedIn);
    const auto list = root->GetPartnerList();
    ASSERT_TRUE(list);
    EXPECT_TRUE(root->GetOnlineStateHelper());
    EXPECT_TRUE(root->GetAccountStorageConnector());
    EXPECT_TRUE(root->GetManagedDeviceInformationHelper());

    // A suspension keeps the list visible, but not the store.
    rig.End(true);
    account.EmitLoginState(LoginState::LoggingInOffline);
    EXPECT_EQ(list, root->GetPartnerList());
    EXPECT_TRUE(root->GetOnlineStateHelper());
    EXPECT_FALSE(root->GetAccountStorageConnector());

    // The next login clears the suspension.
    rig.Start();
    account.EmitLoginState(LoginState::LoggedIn);
    // The root clears the flag when it sees LoggedIn. The client's own session start leaves it
    // set, so without the root's handler this would still be true.
    EXPECT_FALSE(rig.client->IsSuspended());
    EXPECT_EQ(list, root->GetPartnerList());
    EXPECT_TRUE(root->GetAccountStorageConnector());

    // A real end hides it at once and releases it on the front end.
    rig.client->OnSessionEnded(false);
    account.EmitLoginState(LoginState::LoggedOut);
    EXPECT_FALSE(root->GetPartnerList());
    EXPECT_FALSE(root->GetOnlineStateHelper());
    EXPECT_FALSE(root->GetAccountStorageConnector());
    EXPECT_TRUE(root->GetPartnerListElementObserver());
    rig.RunAll();
    EXPECT_FALSE(root->GetPartnerListElementObserver());
    EXPECT_FALSE(root->GetManagedDeviceInformationHelper());
}

TEST(BackendRoot, AGuardedGetterOnTheWizardThreadHoldsTheFrontEnd)
{
    ClientRig rig;
    const auto root = MakeRoot(rig);
    rig.Start();
    rig.account->EmitLoginState(LoginState::LoggedIn);
    const auto list = root->GetPartnerList();

    // The two promises fix the order: taken tells the test that the wizard thread has its block,
    // and release tells the wizard thread that it may let go.
    std::promise<void> taken;
    std::promise<void> release;
    auto released = release.get_future().share();
    bool hadBlock = false;
    boost::shared_ptr<qxpartnerlist::IPartnerList> held;
    std::thread wizard(
        [&]
        {
            // The block lives as long as this local record, so it is held until the lambda returns
            // after the wait. Copying the object to held keeps the list but not the block.
            auto blocked = root->GetBlockedPartnerList();
            hadBlock = static_cast<bool>(blocked.readBlock);
            held = blocked.object;
            taken.set_value();
            released.wait_for(kWait);
        });
    ASSERT_EQ(std::future_status::ready, taken.get_future().wait_for(kWait));

    bool ran = false;
    // The GUI target is pumped while the wizard thread holds its block. RunAll() has to come back
    // without having run the job, which stays queued until the block is gone.
    rig.frontend->Post([&] { ran = true; });
    rig.gui->RunAll();
    EXPECT_FALSE(ran);
    release.set_value();
    // After the join hadBlock and held can be read without a race. The block has been dropped too,
    // so the next RunAll() gets to the waiting job.
    wizard.join();
    rig.RunAll();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(hadBlock);
    EXPECT_EQ(list, held);

    // On the front end itself no block is taken.
    bool blockOnFrontEnd = true;
    boost::shared_ptr<qxpartnerlist::IPartnerList> got;
    rig.frontend->Post(
        [&]
        {
            auto blocked = root->GetBlockedPartnerList();
            blockOnFrontEnd = static_cast<bool>(blocked.readBlock);
            got = blocked.object;
        });
    rig.RunAll();
    EXPECT_FALSE(blockOnFrontEnd);
    EXPECT_EQ(list, got);

    // The record comes with its block also when the object is empty.
    rig.account->EmitLoginState(LoginState::LoggedOut);
    // Only the login state has changed, the session has not ended: the client still has its helper
    // and it is the root's rule that empties the object. This record keeps its block to the end of
    // the test, so GetBlockedAccount() below takes a second one on the same thread while the first
    // is held.
    const auto empty = root->GetBlockedOnlineStateHelper();
    EXPECT_FALSE(empty.object);
    EXPECT_TRUE(empty.readBlock);
    const auto account = root->GetBlockedAccount();
    EXPECT_EQ(rig.account, account.object);
}

TEST(BackendRoot, WithoutAnAccountEverythingOfItIsEmpty)
{
    qxpeers::ProcessSettingsScope settings;
    qxmodellocator::PartnerListLinks links;
    links.settings = settings.settings;
    const auto client = std::make_shared<qxmodellocator::FullAccountClient>(
        nullptr, std::weak_ptr<qxmodellocator::PListClientConnector>(), nullptr, nullptr, nullptr, nullptr, links);
    // A suspension would let an existing list through without a login. With the flag set, the
    // empty results below come from there being no list, not from the root hiding one.
    client->SetSuspended(true);
    const auto root = std::make_shared<BackendRoot>(client, nullptr, settings.settings, nullptr, nullptr);
    root->Init();
    root->ShutdownAccount();
    EXPECT_FALSE(root->GetAccount());
    EXPECT_FALSE(root->GetPartnerList());
    EXPECT_FALSE(root->GetOnlineStateHelper());
    EXPECT_FALSE(root->GetAccountStorageConnector());
    EXPECT_FALSE(root->GetCurrentSession());
    // Without an account there is no signal to connect to, so the caller gets an unconnected
    // connection that it can still query.
    EXPECT_FALSE(root->ConnectLoginStateChanged([](LoginState, const qxguibackend::ErrorCode&) {}).connected());
}

TEST(BackendRoot, TheAccountIsShutDownThroughTheRootAndALateStateIsIgnored)
{
    ClientRig rig;
    auto root = MakeRoot(rig);
    root->ShutdownAccount();
    EXPECT_EQ(1, rig.account->shutdowns);
    EXPECT_EQ(rig.settings.settings, root->GetSettings());
    EXPECT_EQ(rig.connector, root->GetPListClientConnector());
    EXPECT_EQ(rig.frontend, root->GetFrontendDispatcher());
    EXPECT_EQ(rig.backend, root->GetBackendDispatcher());

    // The flag serves as a probe: a root that still listened would clear it on LoggedIn. The
    // client and the account outlive the root here, so the late state really is emitted.
    rig.client->SetSuspended(true);
    root.reset();
    rig.account->EmitLoginState(LoginState::LoggedIn);
    EXPECT_TRUE(rig.client->IsSuspended());
}

TEST(BackendRoot, TheBuddyKeysReadTheAccountThroughTheRoot)
{
    ClientRig rig;
    const auto root = MakeRoot(rig);
    // The keys see the root through this narrower interface; the pointer shares ownership with
    // root.
    const std::shared_ptr<qxpartnerlist::Detail::IBuddiesKeysBackendRoot> keysView = root;
    rig.Start();
    std::vector<LoginState> seen;
    const auto connection = keysView->ConnectLoginStateChanged([&](LoginState state, const qxguibackend::ErrorCode&)
                                                               { seen.push_back(state); });
    rig.account->EmitLoginState(LoginState::LoggedIn);
    EXPECT_EQ(std::vector<LoginState>{LoginState::LoggedIn}, seen);
    EXPECT_EQ(LoginState::LoggedIn, keysView->GetLoginState());
    EXPECT_EQ(rig.session, keysView->GetCurrentSession());
    // Two empty pointers would compare equal as well, so the next check makes sure that there is a
    // list.
    EXPECT_EQ(root->GetPartnerList(), keysView->GetPartnerList());
    EXPECT_TRUE(keysView->GetPartnerList());
}

TEST(BackendRoot, TheGivenMakerMakesTheAccountInfoHandlerForTheRootsLife)
{
    ClientRig rig;
    int made = 0;
    std::weak_ptr<qxmodellocator::IBackendRoot> seenRoot;
    auto handler = std::make_shared<qxinterprocessbase::DefaultIpcCommandHandler>();
    // The weak pointer watches the handler's lifetime without adding to it. The maker below
    // captures handler by reference, so moving the maker into the root does not add an owner
    // either.
    std::weak_ptr<qxinterprocessbase::IIpcCommandHandler> kept = handler;
    qxmodellocator::BackendLinks links;
    links.accountInfoHandlerFactory = [&](const std::weak_ptr<qxmodellocator::IBackendRoot>& root)
    {
        ++made;
        seenRoot = root;
        return std::shared_ptr<qxinterprocessbase::IIpcCommandHandler>(handler);
    };
    auto root = std::make_shared<BackendRoot>(rig.client, rig.connector, rig.settings.settings, nullptr, nullptr,
                                              std::move(links));
    root->Init();
    EXPECT_EQ(1, made);
    EXPECT_EQ(root, seenRoot.lock());
    // The root holds it from then on.
    handler.reset();
    EXPECT_FALSE(kept.expired());
    // The handler goes with the root, so no other owner is left. The maker was given the root as a
    // weak pointer, which lets a handler refer back to it without a cycle that would keep both
    // alive.
    root.reset();
    EXPECT_TRUE(kept.expired());
}
