// The partner list over a session at the stand-in device service: made at
// the session start with the session's data and disposed when the account
// shuts down.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/version/Flavour.h"
#include "tests/partnerlist/server/PartnerListOverLink.h"

namespace
{

using qxplserver::PartnerListOverLink;

class PartnerListSessionOverLinkTest : public ::testing::Test
{
protected:
    void SetUp() override { qxversion::SetFlavour(29); }
    void TearDown() override { qxversion::Detail::ResetFlavour(); }
};

TEST_F(PartnerListSessionOverLinkTest, TheListIsMadeAtTheSessionStartWithTheSessionsData)
{
    PartnerListOverLink overLink;
    // The observers' hook runs on the backend side before the session is
    // handed to the list.
    std::atomic<int> made{0};
    std::atomic<bool> sessionBeforeInit{true};
    std::atomic<bool> onBackend{false};
    overLink.listMade = [&](const boost::shared_ptr<qxpartnerlist::Detail::PartnerList>& madeList)
    {
        ++made;
        sessionBeforeInit = madeList->HasAccountSessionData();
        onBackend = overLink.link.backend->IsCurrent();
    };
    ASSERT_TRUE(overLink.LogIn()) << overLink.link.session.Diagnostics();
    const auto list = overLink.List();
    ASSERT_TRUE(list);
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(sessionBeforeInit);
    EXPECT_TRUE(onBackend);
    bool connected = false;
    std::uint32_t sessionId = 0;
    ASSERT_TRUE(overLink.RunOnBackend(
        [&]
        {
            connected = list->IsSessionConnected();
            sessionId = list->GetSessionId();
        }));
    EXPECT_TRUE(connected);
    EXPECT_NE(sessionId, 0u);
    EXPECT_EQ(sessionId, overLink.link.linked.account->GetSession()->GetSessionData()->GetSessionId());
    EXPECT_FALSE(list->IsDisposed());
    EXPECT_EQ(overLink.client->SessionStarts(), 1);
    EXPECT_EQ(list->GetBackendDispatcher(), overLink.link.backend);
    EXPECT_EQ(list->GetGuiInvoker(), overLink.link.gui);
}

TEST_F(PartnerListSessionOverLinkTest, TheListIsDisposedWhenTheAccountShutsDown)
{
    PartnerListOverLink overLink;
    ASSERT_TRUE(overLink.LogIn()) << overLink.link.session.Diagnostics();
    const auto list = overLink.List();
    ASSERT_TRUE(list);
    overLink.link.linked.account->Shutdown();
    EXPECT_TRUE(qxpeers::WaitForCondition([&] { return list->IsDisposed(); }, qxplserver::kWait));
}

} // namespace
