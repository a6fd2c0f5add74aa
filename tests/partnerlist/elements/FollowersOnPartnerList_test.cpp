// The three followers on the partner list itself, driven the way a load and
// the server's pushes drive it: elements arrive on the backend side and reach
// the followers through the list's GUI-side signals.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "partnerlist/elements/ManagedDeviceInformationHelper.h"
#include "partnerlist/elements/OnlineStateHelper.h"
#include "partnerlist/elements/PartnerListElementObserver.h"
#include "tests/partnerlist/elements/ElementEventRecorder.h"
#include "tests/support/PartnerListFixture.h"
#include "partnerlist/list/PartnerListBackendSide.h"
#include "partnerlist/list/PartnerListGuiSide.h"

namespace
{

using namespace qxpartnerlist;
using qxfollowertest::Events;
using qxfollowertest::Id;
using qxpartnerlist::Detail::ManagedDeviceInformationHelper;
using qxpartnerlist::Detail::OnlineStateHelper;
using qxpartnerlist::Detail::PartnerListElementObserver;
using qxpartnerlist::Detail::PListContactComputerData;
using qxpartnerlist::Detail::PListContactData;
using qxpltest::PartnerListFixture;

class FollowersOnPartnerListTest : public ::testing::Test
{
public:
    PartnerListFixture fixture;
    boost::shared_ptr<PartnerListElementObserver> observer;
    boost::shared_ptr<OnlineStateHelper> online;
    boost::shared_ptr<ManagedDeviceInformationHelper> information;
    Events events;
    std::vector<boost::signals2::scoped_connection> connections;

    // Created on the list before it completes, as the tool does at the start
    // of a session; the clients connect at once.
    void CreateFollowers()
    {
        online = OnlineStateHelper::Create(fixture.list);
        online->InitOnlineStateHelper();
        observer = PartnerListElementObserver::Create(fixture.list);
        information = ManagedDeviceInformationHelper::Create(fixture.list, observer);
        connections.emplace_back(online->RegisterComputerOnlineChangedSlot(
            [this](PListComputerID id, bool isOnline, bool flag) {
                events.push_back("online " + Id(id.GetValue()) + (isOnline ? " true" : " false") +
                                 (flag ? " true" : " false"));
            }));
        qxfollowertest::RecordElementEvents(*observer, events, connections);
    }

    // Group 3 with computers 9 and 4 and contact 20, whose contact computers
    // 1 and 2 are offline.
    boost::shared_ptr<Detail::PListComputer> Load()
    {
        auto& list = *fixture.list;
        list.GetBackendSide()->AddGroupAndForward(fixture.MakeGroup(3), {});
        list.GetBackendSide()->AddComputerAndForward(fixture.MakeComputer(9, 909, 3), {});
        const auto computer4 = fixture.MakeComputer(4, 404, 3);
        list.GetBackendSide()->AddComputerAndForward(computer4, {});
        const PListContactData contact(0, 0, 0, 0, PListContactID(20), PListAccountID(900), L"contact", L"", L"", 0,
                                       PListConnectionData(), {}, PListGroupID(3), false, "", {});
        list.GetBackendSide()->AddAndForwardContactAndContactComputers(
            contact,
            {PListContactComputerData(PListContactID(20), PListMarrockID(2001), 1, {}, 0, 0),
             PListContactComputerData(PListContactID(20), PListMarrockID(2002), 2, {}, 0, 0)},
            {});
        fixture.RunAll();
        return computer4;
    }

    void TearDown() override
    {
        if (information)
            information->Dispose();
        if (observer)
            observer->Dispose();
        if (online)
            online->Dispose();
    }
};

TEST_F(FollowersOnPartnerListTest, TheListsCompletionRegistersItsElementsAndAGroupRemovalReportsThemAll)
{
    CreateFollowers();
    Load();
    EXPECT_TRUE(events.empty()) << "nothing before the list completes";
    fixture.list->GetGuiSide()->RequestPartnerListComplete();
    fixture.RunAll();
    // The contact computers come in the order the list gives them.
    const auto held = fixture.list->GetContactComputersByContactID(PListContactID(20));
    ASSERT_EQ(held.size(), 2u);
    const std::string first = Id(held[0]->GetID().GetNumber());
    const std::string second = Id(held[1]->GetID().GetNumber());
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events.front(), "group+ 3");
    EXPECT_EQ(Events(events.end() - 3, events.end()),
              (Events{"cc+ " + first + " flag 2", "cc+ " + second + " flag 2", "contact+ 20"}));
    // No management information was asked for here: every computer is
    // still in state 1, so the information helper keeps waiting.
    EXPECT_FALSE(information->IsInformationAvailable());

    events.clear();
    fixture.list->GetBackendSide()->RemoveGroupAndForward(PListGroupID(3), Detail::DisposeReasonDeletedByServer, {});
    fixture.RunAll();
    EXPECT_EQ(events,
              (Events{"group- 3", "computer- 4", "computer- 9", "cc- " + first, "cc- " + second, "contact- 20"}));
}

TEST_F(FollowersOnPartnerListTest, AComputersOnlineChangesReachTheOnlineHelper)
{
    CreateFollowers();
    const auto computer = Load();
    fixture.list->GetGuiSide()->RequestPartnerListComplete();
    fixture.RunAll();
    events.clear();
    for (const auto& step : std::vector<std::pair<unsigned int, bool>>{{2, false}, {3, false}, {4, false}, {5, true}})
    {
        computer->UpdateOnlineState(step.first, boost::none, boost::none, step.second);
        fixture.RunAll();
    }
    EXPECT_EQ(events, (Events{"online 4 true false", "online 4 false false", "online 4 true true"}));
}

} // namespace
