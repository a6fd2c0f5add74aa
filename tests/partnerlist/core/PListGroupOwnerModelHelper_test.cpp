/*
 * Checks which account id is given as the owner of a group. An own group resolves to the account
 * of the running session, another group to the owner id in its record. A null group, or an own
 * group without a session, gives 0, and only the missing session is logged. The dependency is
 * passed to the helper separately from the group, so one group can be asked about with and without
 * a session.
 */
#include "partnerlist/core/PListGroupOwnerModelHelper.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "partnerlist/elements/PListGroup.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PListTestBundle.h"

namespace
{

using qxpartnerlist::PListAccountID;
using qxpartnerlist::PListConnectionData;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::Detail::PListGroup;
using qxpartnerlist::Detail::PListGroupData;
using qxpartnerlist::Detail::PListGroupDependency;
using qxpartnerlist::Detail::PListGroupOwnerModelHelper;
using qxpartnerlist::Detail::Dependency::PListDependency;

// The owner is set independently of the own flag, so an own group can carry an owner id that must
// be ignored.
PListGroupData Group(bool own, std::uint32_t owner)
{
    return PListGroupData(PListGroupID(5), L"A", 2, false, own, 0, 0, PListAccountID(0), L"", PListConnectionData(),
                          owner);
}

// A bundle whose session has not started: no session data.
boost::shared_ptr<PListDependency> WithoutSession()
{
    return boost::make_shared<PListDependency>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, nullptr,
                                               nullptr, nullptr, nullptr, false);
}

TEST(PListGroupOwnerModelHelper, OwnerByKindOfGroupAndSession)
{
    qxtestlog::LogCapture log;
    qxpltest::PListTestBundle bundle;
    const auto groupDependency = boost::make_shared<PListGroupDependency>(bundle.dependency);
    const auto key = qxpltest::MakeKeyRing()->CreateGroupKey(5);
    // The record of the own group also says 12, so the 4711 expected below can only come from the
    // session.
    const auto own = PListGroup::Create(groupDependency, Group(true, 12), key);
    const auto shared = PListGroup::Create(groupDependency, Group(false, 12), key);

    EXPECT_EQ(PListGroupOwnerModelHelper::GetGroupOwnerAccountID(own, bundle.dependency), PListAccountID(4711));
    EXPECT_EQ(PListGroupOwnerModelHelper::GetGroupOwnerAccountID(shared, bundle.dependency), PListAccountID(12));
    EXPECT_EQ(PListGroupOwnerModelHelper::GetGroupOwnerAccountID(shared, WithoutSession()), PListAccountID(12));
    EXPECT_EQ(PListGroupOwnerModelHelper::GetGroupOwnerAccountID(nullptr, bundle.dependency), PListAccountID(0));
    // This has to stand before the next call: the log keeps what it captured, and that call writes
    // this very text.
    EXPECT_FALSE(log.Contains("Tried to retreive"));

    EXPECT_EQ(PListGroupOwnerModelHelper::GetGroupOwnerAccountID(own, WithoutSession()), PListAccountID(0));
    EXPECT_TRUE(log.Contains("PListGroupOwnerModelHelper::GetGroupOwnerAccountID(): Tried to retreive the own "
                             "AccountID without having a valid session!"));
}

// The backend copy decides, not what the GUI shows yet.
TEST(PListGroupOwnerModelHelper, ReadsTheBackendCopy)
{
    qxpltest::PListTestBundle bundle;
    const auto group = PListGroup::Create(boost::make_shared<PListGroupDependency>(bundle.dependency), Group(false, 12),
                                          qxpltest::MakeKeyRing()->CreateGroupKey(5));
    // The refresh reaches the backend copy at once, while the group's plain getter still gives 12
    // because the dispatchers have not run yet.
    group->Refresh(Group(false, 13));
    EXPECT_EQ(group->GetOwnerAccountID(), 12u);
    EXPECT_EQ(PListGroupOwnerModelHelper::GetGroupOwnerAccountID(group, bundle.dependency), PListAccountID(13));
    // Runs what is still queued while the group and the bundle are alive.
    bundle.RunAll();
}

} // namespace
