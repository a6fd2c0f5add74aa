#include "partnerlist/core/PListDependency.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "tests/support/PListTestBundle.h"

namespace
{

using qxpltest::PListTestBundle;

// The key ring is asked of the session at every call: a session that drops
// its data (logged out) leaves no stale ring behind.
TEST(PListDependency, EncryptionFollowsTheSessionAtEveryCall)
{
    PListTestBundle bundle;
    EXPECT_EQ(bundle.dependency->GetBuddyDataEncryption(), bundle.data->encryption);

    auto other = std::make_shared<qxpltest::FakeSessionData>();
    bundle.session->SetSessionData(other);
    EXPECT_EQ(bundle.dependency->GetBuddyDataEncryption(), nullptr);

    bundle.session->SetSessionData(nullptr);
    EXPECT_EQ(bundle.dependency->GetBuddyDataEncryption(), nullptr);
}

// The sender learns of a new session before the bundle hands it out, so no
// command built from the new ids can leave under the old ones.
TEST(PListDependency, RefreshHandsTheSessionToTheSenderAndKeepsIt)
{
    PListTestBundle bundle;
    EXPECT_EQ(bundle.sender->inits, 1);
    EXPECT_EQ(bundle.dependency->GetAccountSessionData(), bundle.data);

    auto next = std::make_shared<qxpltest::FakeSessionData>();
    next->sessionId = 100;
    bundle.session->SetSessionData(next);
    EXPECT_EQ(bundle.dependency->GetAccountSessionData(), bundle.data) << "kept until the next refresh";
    bundle.dependency->RefreshSessionData();
    EXPECT_EQ(bundle.sender->inits, 2);
    EXPECT_EQ(bundle.sender->initData, next);
    EXPECT_EQ(bundle.dependency->GetAccountSessionData(), next);
}

TEST(PListDependency, OwnedObjectGoesWithTheBundle)
{
    auto owned = std::make_shared<int>(5);
    std::weak_ptr<int> watch = owned;
    {
        auto dependency = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, std::move(owned), nullptr, nullptr, nullptr,
            false);
        EXPECT_FALSE(watch.expired());
        EXPECT_FALSE(dependency->IsDeviceManagementEnabled());
        EXPECT_EQ(dependency->GetAccountSessionData(), nullptr);
        EXPECT_EQ(dependency->GetBuddyDataEncryption(), nullptr);
        dependency->RefreshSessionData();
    }
    EXPECT_TRUE(watch.expired());
}

} // namespace
