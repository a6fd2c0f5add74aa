// The backend root's session client: what a session start makes, what a
// real end disposes of and releases on the front end, what a suspension
// keeps, and the simple client of the console login's account.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "configtool/backend/ClientConnectParams.h"
#include "configtool/backend/SimplePListAccountClient.h"
#include "partnerlist/elements/ManagedDeviceInformationHelper.h"
#include "partnerlist/elements/OnlineStateHelper.h"
#include "partnerlist/elements/PartnerListElementObserver.h"
#include "partnerlist/list/PartnerList.h"
#include "tests/configtool/backend/BackendTestSupport.h"
#include "tests/support/LogCapture.h"

using qxbackendtest::ClientRig;
using qxpartnerlist::Detail::PartnerList;

namespace
{

// The setting that the client writes as true at a session start and as false at a real end.
const wchar_t* const kBuddyLoginState = L"BuddyLoginState";

// Counts the writes of the setting whatever their value, so writing the same value twice counts as
// 2. The value itself is checked separately with GetBool().
std::size_t Writes(const ClientRig& rig)
{
    const auto written = rig.settings.settings->Written();
    return static_cast<std::size_t>(std::count(written.begin(), written.end(), kBuddyLoginState));
}

// Also false for an empty pointer or another list type, so a test that expects false has to make
// sure first that it holds a list.
bool Disposed(const boost::shared_ptr<qxpartnerlist::IPartnerList>& list)
{
    const auto concrete = boost::dynamic_pointer_cast<PartnerList>(list);
    return concrete && concrete->IsDisposed();
}

} // namespace

TEST(FullAccountClient, ASessionStartMakesTheListItsStoreAndItsFollowers)
{
    ClientRig rig;
    EXPECT_FALSE(rig.client->GetPartnerList());
    rig.Start();
    const auto list = rig.client->GetPartnerList();
    ASSERT_TRUE(list);
    EXPECT_TRUE(rig.client->GetStorageConnector());
    EXPECT_TRUE(rig.client->GetOnlineStateHelper());
    EXPECT_TRUE(rig.client->GetPartnerListElementObserver());
    EXPECT_TRUE(rig.client->GetManagedDeviceInformationHelper());
    const auto concrete = boost::dynamic_pointer_cast<PartnerList>(list);
    ASSERT_TRUE(concrete);
    EXPECT_TRUE(concrete->HasAccountSessionData());
    // The list posts its GUI work to the same blockable front end, so a read block taken through
    // the client holds back the list's jobs too.
    EXPECT_EQ(rig.frontend, list->GetGuiInvoker());
    EXPECT_EQ(1u, Writes(rig));
    EXPECT_TRUE(rig.settings.settings->GetBool(kBuddyLoginState));
}

TEST(FullAccountClient, ARealEndDisposesAndReleasesAndTheNextStartMakesAnotherList)
{
    ClientRig rig;
    rig.Start();
    // The test keeps its own references, because the client drops its pointers on release and the
    // disposal could not be checked afterwards.
    const auto first = rig.client->GetPartnerList();
    const auto helper = rig.client->GetOnlineStateHelper();
    const auto observer = rig.client->GetPartnerListElementObserver();
    const auto devices = rig.client->GetManagedDeviceInformationHelper();

    rig.client->OnSessionEnded(false);
    // Disposed at once; released by the front-end job.
    EXPECT_TRUE(Disposed(first));
    EXPECT_TRUE(boost::dynamic_pointer_cast<qxpartnerlist::Detail::OnlineStateHelper>(helper)->IsDisposed());
    EXPECT_TRUE(boost::dynamic_pointer_cast<qxpartnerlist::Detail::PartnerListElementObserver>(observer)->IsDisposed());
    EXPECT_TRUE(
        boost::dynamic_pointer_cast<qxpartnerlist::Detail::ManagedDeviceInformationHelper>(devices)->IsDisposed());
    // The store goes with the end itself, while the list pointer stays, already disposed, until
    // the front end runs the release.
    EXPECT_FALSE(rig.client->GetStorageConnector());
    EXPECT_TRUE(rig.client->GetPartnerList());
    rig.RunAll();
    EXPECT_FALSE(rig.client->GetPartnerList());
    EXPECT_FALSE(rig.client->GetOnlineStateHelper());
    EXPECT_FALSE(rig.client->GetPartnerListElementObserver());
    EXPECT_FALSE(rig.client->GetManagedDeviceInformationHelper());
    // One write of true from the start and one of false from the end.
    EXPECT_EQ(2u, Writes(rig));
    EXPECT_FALSE(rig.settings.settings->GetBool(kBuddyLoginState));

    rig.Start();
    const auto second = rig.client->GetPartnerList();
    ASSERT_TRUE(second);
    // The first list is still held by the test, so the new one cannot share its address and the
    // comparison is meaningful.
    EXPECT_NE(first, second);
    EXPECT_FALSE(Disposed(second));
    EXPECT_TRUE(rig.client->GetStorageConnector());
}

TEST(FullAccountClient, ASuspensionKeepsTheListForTheNextSession)
{
    ClientRig rig;
    rig.Start();
    const auto list = rig.client->GetPartnerList();
    const auto storage = rig.client->GetStorageConnector();
    const auto helper = rig.client->GetOnlineStateHelper();
    const std::size_t writes = Writes(rig);

    qxtestlog::LogCapture log;
    rig.End(true);
    EXPECT_TRUE(rig.client->IsSuspended());
    EXPECT_EQ(1u, log.Count("FullAccountClient::OnSessionEnded(): Session suspended. PartnerList stays alive."));
    EXPECT_EQ(list, rig.client->GetPartnerList());
    EXPECT_FALSE(Disposed(list));
    // The client keeps handing out the store during a suspension; hiding it from callers is the
    // root's rule.
    EXPECT_EQ(storage, rig.client->GetStorageConnector());
    EXPECT_EQ(helper, rig.client->GetOnlineStateHelper());
    // A suspension leaves the setting as the session start wrote it, so the count does not move.
    EXPECT_EQ(writes, Writes(rig));

    // The resumed session reuses the list; its followers are made anew.
    rig.Start();
    EXPECT_EQ(list, rig.client->GetPartnerList());
    EXPECT_EQ(storage, rig.client->GetStorageConnector());
    EXPECT_NE(helper, rig.client->GetOnlineStateHelper());
    // A new session start does not clear the flag. The root does that on LoggedIn, and as there is
    // no root here the test clears it by hand.
    EXPECT_TRUE(rig.client->IsSuspended());
    rig.client->SetSuspended(false);

    // A real end after the resumption ends it all.
    rig.End(false);
    EXPECT_TRUE(Disposed(list));
    EXPECT_FALSE(rig.client->GetPartnerList());
}

TEST(FullAccountClient, TheReleaseKeepsAnObjectStoredAfterTheEnd)
{
    ClientRig rig;
    rig.Start();
    const auto first = rig.client->GetPartnerList();
    // The client is called directly up to RunAll(), since the rig's helpers would run the queued
    // release. That job is then still waiting when the second session stores its objects, and it
    // has to drop just those of the first.
    rig.client->OnSessionEnded(false);
    // A new session starts before the front end ran the release.
    rig.client->OnSessionStarting();
    rig.client->OnSessionStarted(rig.session, qxbackendtest::FinalLoginAnswer());
    const auto second = rig.client->GetPartnerList();
    // The first list is disposed but not yet released at this point. The start has to replace it
    // and not take it up again as it would after a suspension.
    ASSERT_NE(first, second);
    rig.RunAll();
    EXPECT_EQ(second, rig.client->GetPartnerList());
    EXPECT_TRUE(rig.client->GetOnlineStateHelper());
    EXPECT_TRUE(rig.client->GetPartnerListElementObserver());
    EXPECT_TRUE(rig.client->GetManagedDeviceInformationHelper());
}

TEST(FullAccountClient, TheConnectorFollowsTheSession)
{
    ClientRig rig;
    rig.Start();
    auto params = std::make_shared<qxguibackend::ClientConnector::ClientConnectParams>();
    rig.connector->PrepareConnectParams(params, false);
    // The account number is the 4711 that the rig puts into its session data.
    EXPECT_TRUE(params->accountSession.present);
    EXPECT_EQ(4711u, params->accountSession.accountId);

    rig.End(true);
    // A fresh object, so that the earlier answer cannot linger in it. The session data is gone
    // after a suspension although the list is kept.
    params = std::make_shared<qxguibackend::ClientConnector::ClientConnectParams>();
    rig.connector->PrepareConnectParams(params, false);
    EXPECT_FALSE(params->accountSession.present);
}

TEST(FullAccountClient, AnAccountShutdownSendsTheListsChangedFlagsOnly)
{
    ClientRig rig;
    rig.client->OnAccountShutdown(); // no list: nothing
    rig.Start();
    const auto list = rig.client->GetPartnerList();
    // Unlike a session end, this neither disposes of the list nor queues its release, which the
    // checks after RunAll() confirm.
    rig.client->OnAccountShutdown();
    rig.RunAll();
    EXPECT_EQ(list, rig.client->GetPartnerList());
    EXPECT_FALSE(Disposed(list));
}

TEST(FullAccountClient, TheReadBlockIsEmptyOnTheFrontEndAndWithoutIt)
{
    ClientRig rig;
    // The block is a temporary that ends with this statement; kept longer, it would hold back the
    // job posted below.
    EXPECT_TRUE(rig.client->AcquireFrontendReadBlock());
    bool emptyOnFrontEnd = false;
    rig.frontend->Post([&] { emptyOnFrontEnd = !rig.client->AcquireFrontendReadBlock(); });
    rig.RunAll();
    EXPECT_TRUE(emptyOnFrontEnd);

    // SetDependencies() was not called on this client, so it has no front end to block.
    qxmodellocator::FullAccountClient detached(nullptr, {}, nullptr, nullptr, nullptr, nullptr, {});
    EXPECT_FALSE(detached.AcquireFrontendReadBlock());
}

TEST(SimplePListAccountClient, HoldsAListExactlyWhileASessionRuns)
{
    ClientRig rig;
    // Built over the rig's recording settings, which lets the last check show that this client
    // does not write the buddy-login setting.
    const auto client = std::make_shared<qxmodellocator::SimplePListAccountClient>(true, rig.Links());
    client->SetDependencies(rig.frontend, rig.backend);
    client->OnSessionStarting();
    EXPECT_FALSE(client->GetPartnerList());
    client->OnSessionStarted(rig.session, qxbackendtest::FinalLoginAnswer());
    const auto first = client->GetPartnerList();
    ASSERT_TRUE(first);
    EXPECT_TRUE(boost::dynamic_pointer_cast<PartnerList>(first)->HasAccountSessionData());

    // A second start without an end lets the first list go undisposed.
    client->OnSessionStarted(rig.session, qxbackendtest::FinalLoginAnswer());
    const auto second = client->GetPartnerList();
    EXPECT_NE(first, second);
    EXPECT_FALSE(Disposed(first));

    // A suspension ends its list too.
    client->OnAccountShutdown();
    client->OnSessionEnded(true);
    // Checked without running any queue: this client disposes of its list and lets go of it within
    // the call, even for a suspension.
    EXPECT_TRUE(Disposed(second));
    EXPECT_FALSE(client->GetPartnerList());
    rig.RunAll();
    EXPECT_TRUE(rig.settings.settings->Written().empty());
}

TEST(FullAccountClient, TheSessionsObjectsDoNotKeepTheClientAlive)
{
    ClientRig rig;
    rig.Start();
    // Weak pointers, so that the test itself is no owner. The rig's account and connector live on,
    // so the checks also show that neither of them holds the client.
    const std::weak_ptr<qxmodellocator::FullAccountClient> client = rig.client;
    const boost::weak_ptr<qxpartnerlist::IPartnerList> list = rig.client->GetPartnerList();
    // The program ends while the session runs: the client and its list go
    // with their last owner.
    rig.client.reset();
    // Jobs still queued may hold the client or its list, so they have to run before the pointers
    // can expire.
    rig.RunAll();
    EXPECT_TRUE(client.expired());
    EXPECT_TRUE(list.expired());
}
