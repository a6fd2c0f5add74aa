/*
 * Checks the list object itself: how it is built from its factories, which maps its backend
 * getters read, and how it follows a session from start to disposal. Tests build a
 * PartnerListFixture, whose fake sender, dispatchers and session data record what the list does.
 * Work posted to a dispatcher waits until RunAll, so several tests look at the state before and
 * after that call. The flavour and the log level are global, so they are set before the list is
 * built and put back afterwards.
 */
#include "partnerlist/list/PartnerList.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/signals2/signal.hpp>

#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "foundation/commands/BCommand.h"
#include "foundation/text/TextConversion.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/commands/manageddevice/PListManagedDeviceCommandRouter.h"
#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListComputerDependecy.h"
#include "partnerlist/elements/PListContact.h"
#include "partnerlist/elements/PListGroup.h"
#include "tests/partnerlist/core/MapTestElements.h"
#include "tests/support/FullRightsCompany.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PartnerListFixture.h"

namespace
{

using qxpartnerlist::IPartnerList;
using qxpartnerlist::PListAccountID;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListContactComputerID;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMarrockID;
using qxpartnerlist::Detail::IPartnerListBackend;
using qxpartnerlist::Detail::PartnerList;
using qxpltest::PartnerListFixture;
using qxpltest::PartnerListFixtureOptions;

// A computer of the backend map that counts the list's calls of its session
// hook; the maps read only its records.
class SessionHookComputer : public qxpltest::MapTestComputer
{
public:
    // The machine id is ten times the computer id, so several of these computers in one map have
    // different machines. The GUI record is a copy of the backend one.
    explicit SessionHookComputer(std::uint32_t id)
    {
        backend = qxpartnerlist::Detail::PListComputerData(PListComputerID(id), PListMarrockID(id * 10),
                                                           PListGroupID(1), L"pc", {}, {}, {}, {}, 0, 0, 0, false, {});
        gui = backend;
    }
    int sessionChanges = 0;
    // Counts and does nothing else, so a test sees how often the list called the hook without the
    // effects of a real computer.
    void OnSessionChanged() override { ++sessionChanges; }
};

class PartnerListObjectTest : public ::testing::Test
{
protected:
    // Made before the flavour is set, as the tool configures its log first.
    qxtestlog::LogCapture log;
    void SetUp() override { qxversion::SetFlavour(29); }
    void TearDown() override { qxversion::Detail::ResetFlavour(); }
};

// The fixture keeps the routers its factory made. A size of 1 shows that the factory ran once, and
// the pointer comparison shows that the computers' dependency uses that very router instead of a
// second one.
TEST_F(PartnerListObjectTest, CreateMakesTheComputerRouterFromTheFirstFactoryOnce)
{
    PartnerListFixture fixture;
    ASSERT_EQ(fixture.routers.size(), 1u);
    EXPECT_EQ(fixture.list->GetComputerDependency()->GetComputerCommandRouter(), fixture.routers[0]);
    EXPECT_EQ(fixture.list->GetComputerDependency()->GetPListDependency(), fixture.dependency);
    EXPECT_EQ(fixture.list->GetGroupDependency()->GetPListDependency(), fixture.dependency);
    EXPECT_EQ(fixture.list->GetDependency(), fixture.dependency);
}

TEST_F(PartnerListObjectTest, CreateWithoutTheFirstFactoryThrows)
{
    PartnerListFixture fixture;
    const auto bare = fixture.MakeDependency(true, false);
    // With nullptr as the first factory the list calls an empty std::function, which throws
    // std::bad_function_call. Create has to let that exception out rather than return a list
    // without a router.
    EXPECT_THROW(PartnerList::Create(bare, nullptr, nullptr, nullptr, nullptr), std::bad_function_call);
}

TEST_F(PartnerListObjectTest, TheManagedDeviceRouterExistsOnlyWithDeviceManagementInAFlavourThatHasIt)
{
    struct Case
    {
        std::int32_t flavour;
        bool flag;
        bool router;
    };
    // The flag is necessary but not sufficient: flavours 29 and 1 give a router with the flag set,
    // while 28 and 2 give none despite it. The row with flavour 29 and the flag off shows the
    // opposite half.
    for (const Case& c : {Case{29, true, true}, Case{29, false, false}, Case{28, true, false}, Case{2, true, false},
                          Case{1, true, true}})
    {
        SCOPED_TRACE("flavour " + std::to_string(c.flavour) + " flag " + std::to_string(c.flag));
        // Has to come before the fixture is made, because the list decides about the router while
        // it is being created.
        qxversion::SetFlavour(c.flavour);
        PartnerListFixtureOptions options;
        options.deviceManagement = c.flag;
        PartnerListFixture fixture(options);
        EXPECT_EQ(fixture.list->GetManagedDeviceRouter() != nullptr, c.router);
        // The computers get the same router, or none.
        EXPECT_EQ(fixture.list->GetComputerDependency()->GetManagedDeviceCommandRouter(),
                  fixture.list->GetManagedDeviceRouter());
    }
}

TEST_F(PartnerListObjectTest, TheDispatchersAndTheSelfAreTheBundlesAndTheList)
{
    PartnerListFixture fixture;
    // The list is viewed through both of its interfaces, so the calls below go the way a GUI
    // caller and a backend element would go. Both views must lead back to the same object.
    const boost::shared_ptr<IPartnerList> asList = fixture.list;
    const boost::shared_ptr<IPartnerListBackend> asBackend = fixture.list;
    EXPECT_EQ(asList->GetGuiInvoker(), fixture.gui);
    EXPECT_EQ(asBackend->GetBackendDispatcher(), fixture.backend);
    EXPECT_EQ(asBackend->GetSelf(), asList);
    EXPECT_FALSE(asBackend->ShouldRecordCommand(qxhelper::BCommand(6, 3, nullptr)));
    // No list has been received yet, so the list must not claim to be complete.
    EXPECT_FALSE(asList->IsPartnerListComplete());
}

TEST_F(PartnerListObjectTest, TheBackendGettersReadTheBackendMapsOnly)
{
    PartnerListFixture fixture;
    const auto group = fixture.MakeGroup(1);
    const auto first = fixture.MakeComputer(10, 500, 1);
    const auto second = fixture.MakeComputer(11, 500, 1);
    const auto contact = fixture.MakeContact(20, 900, 1);
    const auto contactComputer = fixture.MakeContactComputer(20, 3, 501);
    PartnerListFixture::HoldIn(fixture.list->GetBackendMaps(), group);
    PartnerListFixture::HoldIn(fixture.list->GetBackendMaps(), first);
    PartnerListFixture::HoldIn(fixture.list->GetBackendMaps(), second);
    PartnerListFixture::HoldIn(fixture.list->GetBackendMaps(), contact);
    PartnerListFixture::HoldIn(fixture.list->GetBackendMaps(), contactComputer);
    // A computer only the GUI side holds is not the backend's.
    PartnerListFixture::HoldIn(fixture.list->GetGuiMaps(), fixture.MakeComputer(12, 500, 1));

    // A const reference to the backend interface shows that these getters need no write access to
    // the list.
    const IPartnerListBackend& list = *fixture.list;
    EXPECT_EQ(list.GetBackendGroup(PListGroupID(1)), group);
    EXPECT_EQ(list.GetBackendComputer(PListComputerID(10)), first);
    EXPECT_EQ(list.GetBackendContact(PListContactID(20)), contact);
    EXPECT_EQ(list.GetBackendContactComputer(PListContactComputerID(PListContactID(20), 3)), contactComputer);
    // The size of 2 stands for computers 10 and 11. A result of 3 would mean that computer 12,
    // held on the GUI side alone, had leaked in.
    EXPECT_EQ(list.GetBackendComputersByMarrockID(PListMarrockID(500)).size(), 2u);
    EXPECT_EQ(list.GetBackendContactsByAccountID(PListAccountID(900)).size(), 1u);
    EXPECT_EQ(list.GetBackendContactComputersByNumber(3).size(), 1u);

    EXPECT_FALSE(list.GetBackendGroup(PListGroupID(2)));
    EXPECT_FALSE(list.GetBackendComputer(PListComputerID(12)));
    EXPECT_FALSE(list.GetBackendContact(PListContactID(21)));
    // The number 3 exists, but under contact 20. A lookup that ignored the contact half of the id
    // would wrongly find it here.
    EXPECT_FALSE(list.GetBackendContactComputer(PListContactComputerID(PListContactID(21), 3)));
    EXPECT_TRUE(list.GetBackendComputersByMarrockID(PListMarrockID(501)).empty());
    EXPECT_TRUE(list.GetBackendContactsByAccountID(PListAccountID(901)).empty());
    EXPECT_TRUE(list.GetBackendContactComputersByNumber(4).empty());
    fixture.RunAll();
}

TEST_F(PartnerListObjectTest, TheSessionQueriesFollowTheBundlesSessionData)
{
    struct Case
    {
        const char* name;
        bool hasData;
        std::int32_t state;
        bool expectData;
        std::uint32_t expectId;
        bool expectConnected;
    };
    // State 1 is the one that counts as connected; with 0 and 2 the data and its id are there
    // without a connection. The last row has state 1 but no data at all, so the id falls to 0 and
    // the state must not matter.
    for (const Case& c : {Case{"connected", true, 1, true, 99, true}, Case{"suspended", true, 2, true, 99, false},
                          Case{"initialising", true, 0, true, 99, false}, Case{"none", false, 1, false, 0, false}})
    {
        SCOPED_TRACE(c.name);
        PartnerListFixtureOptions options;
        // Keeps the fixture from starting the session itself, so the test can prepare the data and
        // check the list before the start.
        options.initSession = false;
        PartnerListFixture fixture(options);
        fixture.data->state = c.state;
        if (!c.hasData)
            fixture.session->SetSessionData(nullptr);
        // Before the session start the list has no session data at all.
        EXPECT_FALSE(fixture.list->HasAccountSessionData());
        EXPECT_EQ(fixture.list->GetSessionId(), 0u);
        EXPECT_FALSE(fixture.list->IsSessionConnected());
        // The session data is picked up at this call. The same three queries that answered empty
        // above now have to reflect the bundle's data.
        fixture.list->InitAccountSession();
        EXPECT_EQ(fixture.list->HasAccountSessionData(), c.expectData);
        EXPECT_EQ(fixture.list->GetSessionId(), c.expectId);
        EXPECT_EQ(fixture.list->IsSessionConnected(), c.expectConnected);
    }
}

// A second start has to replace what the first one set up. The sender is initialised again with
// the new data, but the number of slots on its time-out signal stays at 1; a second slot would
// report each time-out to the list twice.
TEST_F(PartnerListObjectTest, InitAccountSessionHandsTheSessionToTheSenderAndConnectsTheTimeOutsOnce)
{
    PartnerListFixtureOptions options;
    options.initSession = false;
    PartnerListFixture fixture(options);
    fixture.list->InitAccountSession();
    EXPECT_EQ(fixture.sender->inits, 1);
    EXPECT_EQ(fixture.sender->initData, fixture.data);
    EXPECT_EQ(fixture.sender->timeouts.num_slots(), 1u);

    const auto next = std::make_shared<qxpltest::FakeSessionData>();
    next->sessionId = 100;
    fixture.session->SetSessionData(next);
    fixture.list->InitAccountSession();
    EXPECT_EQ(fixture.sender->inits, 2);
    EXPECT_EQ(fixture.sender->initData, next);
    EXPECT_EQ(fixture.list->GetSessionId(), 100u);
    EXPECT_EQ(fixture.sender->timeouts.num_slots(), 1u);
}

TEST_F(PartnerListObjectTest, ATimeOutReportReachesTheListOnTheBackendSideOnlyWhileItLives)
{
    PartnerListFixture fixture;
    // No partner-list type timed out: the list asks for nothing.
    fixture.sender->timeouts(std::vector<std::uint8_t>{5});
    EXPECT_EQ(fixture.backend->Queued(), 1u);
    fixture.RunAll();

    // Posted is a running total, so it is noted here and compared after the list is gone. An equal
    // number shows that the second report was not even queued.
    const int posted = fixture.backend->Posted();
    fixture.list.reset();
    fixture.sender->timeouts(std::vector<std::uint8_t>{18});
    fixture.RunAll();
    EXPECT_EQ(fixture.backend->Posted(), posted);
    EXPECT_TRUE(fixture.sender->sent.empty());
}

TEST_F(PartnerListObjectTest, TheComputersHearOfASessionChangeOnlyWithARightsSource)
{
    struct Case
    {
        const char* name;
        bool firstCompany;
        bool secondCompany;
        int afterFirst;
        int afterSecond;
    };
    // The first start never runs the hook (no previous session); a later
    // one runs it when its session data has a rights source.
    for (const Case& c : {Case{"company both times", true, true, 0, 1}, Case{"company later", false, true, 0, 1},
                          Case{"company first only", true, false, 0, 0}, Case{"no company", false, false, 0, 0}})
    {
        SCOPED_TRACE(c.name);
        PartnerListFixtureOptions options;
        options.initSession = false;
        PartnerListFixture fixture(options);
        const auto computer = boost::make_shared<SessionHookComputer>(10);
        // The hook is reached through the backend maps, so the computer has to be filed there
        // before the first session start.
        PartnerListFixture::HoldIn(fixture.list->GetBackendMaps(), computer);

        const auto first = std::make_shared<qxpltest::FakeSessionData>();
        first->sessionId = 99;
        if (c.firstCompany)
            first->company = std::make_shared<qxtestcompany::FullRightsCompany>();
        fixture.session->SetSessionData(first);
        fixture.list->InitAccountSession();
        // Read without a RunAll in between: at a session start the hook runs inside
        // InitAccountSession. A rights change, in contrast, goes through the backend queue.
        EXPECT_EQ(computer->sessionChanges, c.afterFirst);

        const auto second = std::make_shared<qxpltest::FakeSessionData>();
        second->sessionId = 100;
        if (c.secondCompany)
            second->company = std::make_shared<qxtestcompany::FullRightsCompany>();
        fixture.session->SetSessionData(second);
        fixture.list->InitAccountSession();
        // In the row "company first only" the count stays 0 although a previous session exists,
        // because the new data has no rights source. In "company later" it is 1, which shows that
        // the source of the earlier session is not needed.
        EXPECT_EQ(computer->sessionChanges, c.afterSecond);
    }
}

TEST_F(PartnerListObjectTest, ARightsChangeRunsTheSessionHookOfEveryComputerOnTheBackendSide)
{
    PartnerListFixtureOptions options;
    options.initSession = false;
    PartnerListFixture fixture(options);
    const auto company = std::make_shared<qxtestcompany::FullRightsCompany>();
    const auto data = std::make_shared<qxpltest::FakeSessionData>();
    data->company = company;
    fixture.session->SetSessionData(data);
    // The first start connects the list to the company's signal and leaves the hook alone, as
    // there is no previous session. The counts therefore start from 0.
    fixture.list->InitAccountSession();
    std::vector<boost::shared_ptr<SessionHookComputer>> computers;
    for (std::uint32_t id : {10u, 11u, 12u})
    {
        computers.push_back(boost::make_shared<SessionHookComputer>(id));
        PartnerListFixture::HoldIn(fixture.list->GetBackendMaps(), computers.back());
    }
    ASSERT_EQ(company->changed.num_slots(), 1u);

    // The signal just queues the work. The counts are still 0 right after it and become 1 for the
    // three computers when RunAll lets the backend side run.
    company->changed();
    for (const auto& computer : computers)
        EXPECT_EQ(computer->sessionChanges, 0) << "before the backend side ran";
    fixture.RunAll();
    for (const auto& computer : computers)
        EXPECT_EQ(computer->sessionChanges, 1);

    // A later session's company replaces the connection.
    const auto nextCompany = std::make_shared<qxtestcompany::FullRightsCompany>();
    const auto next = std::make_shared<qxpltest::FakeSessionData>();
    next->company = nextCompany;
    fixture.session->SetSessionData(next);
    fixture.list->InitAccountSession();
    // The old company must lose its slot when the new one gains one. Otherwise a change in a
    // company of a past session would still run the hooks.
    EXPECT_EQ(company->changed.num_slots(), 0u);
    EXPECT_EQ(nextCompany->changed.num_slots(), 1u);

    // A destroyed list is no longer reached.
    fixture.list.reset();
    EXPECT_EQ(nextCompany->changed.num_slots(), 0u);
    nextCompany->changed();
    fixture.RunAll();
    // The 2 is made up of one call from the first company's signal and one from the second session
    // start. The signal fired after the list was destroyed adds nothing.
    EXPECT_EQ(computers[0]->sessionChanges, 2);
}

TEST_F(PartnerListObjectTest, HandleSessionStartCommandTakesOnlyTheFinalLoginAnswer)
{
    PartnerListFixture fixture;
    // Four command types that are not the final login answer. They must leave no trace: the list
    // is not complete, nothing reaches the statistics and no command is sent.
    for (std::uint8_t type : {19, 8, 1, 21})
        fixture.list->HandleSessionStartCommand(qxhelper::BCommand(type, 3, nullptr));
    fixture.RunAll();
    EXPECT_FALSE(fixture.list->IsPartnerListComplete());
    EXPECT_TRUE(fixture.statistics->Calls().empty());
    EXPECT_TRUE(fixture.sender->sent.empty());
}

TEST_F(PartnerListObjectTest, DisposeEndsTheListsSessionButKeepsItsElements)
{
    PartnerListFixtureOptions options;
    options.withCommandHandler = true;
    PartnerListFixture fixture(options);
    const auto group = fixture.MakeGroup(1);
    const auto computer = fixture.MakeComputer(10, 500, 1);
    const auto contact = fixture.MakeContact(20, 900, 1);
    fixture.Hold(group);
    fixture.Hold(computer);
    fixture.Hold(contact);
    fixture.RunAll();
    // Noted before the disposal. The count has to fall by exactly one afterwards, which shows that
    // the list gives up its own share of the handler while the other owners keep theirs.
    const long handlerUsers = fixture.handler.use_count();
    EXPECT_EQ(fixture.sender->timeouts.num_slots(), 1u);

    // Disposal cuts the list's outward ties, the command handler and the time-out signal, yet
    // leaves the maps filled on both sides.
    fixture.list->Dispose();
    fixture.RunAll();

    const boost::shared_ptr<IPartnerList> asList = fixture.list;
    const boost::shared_ptr<IPartnerListBackend> asBackend = fixture.list;
    EXPECT_TRUE(asBackend->IsDisposed());
    EXPECT_TRUE(fixture.list->IsDisposed());
    EXPECT_EQ(fixture.handler.use_count(), handlerUsers - 1);
    EXPECT_EQ(fixture.sender->timeouts.num_slots(), 0u);
    // Both sides still hold every element.
    for (const auto* maps : {&fixture.list->GetBackendMaps(), &fixture.list->GetGuiMaps()})
    {
        EXPECT_EQ(maps->groups->GetAllGroups().size(), 1u);
        EXPECT_EQ(maps->computers->GetAllComputers().size(), 1u);
        EXPECT_EQ(maps->contacts->GetAllContacts().size(), 1u);
    }

    // Every element of the list was told it is removed: its own changes now
    // answer the disposed-object error and send nothing.
    std::vector<std::string> outcomes;
    // Builds one callback per element, which notes its name and outcome. The vector is captured by
    // reference, so the callbacks must have run before the test ends; the RunAll below sees to
    // that.
    const auto record = [&outcomes](const char* who)
    {
        return boost::make_shared<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>(
            [&outcomes, who](qxguibackend::Success) { outcomes.push_back(std::string(who) + " result"); },
            [&outcomes, who](const qxguibackend::ErrorCode& error)
            { outcomes.push_back(std::string(who) + " error " + std::to_string(error.GetId())); });
    };
    // Compared after the three changes. Equal sizes show that the elements refused on their own
    // side without asking the server.
    const auto sentBefore = fixture.sender->sent.size();
    group->GetGroup()->RenameAsync(L"new name", record("group"));
    computer->GetComputer()->ChangeAliasAsync(L"new alias", record("computer"));
    contact->GetContact()->ChangeAliasAsync(L"new alias", record("contact"));
    fixture.RunAll();
    // The entries appear in the order of the three calls. An entry ending in "result", or a
    // missing one, would mean that an element had not been told of its removal or had left its
    // caller waiting.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"group error 5", "computer error 5", "contact error 5"}));
    EXPECT_EQ(fixture.sender->sent.size(), sentBefore);
}

// Every feature not offered: its log line and an empty answer, the same on a
// live and on a disposed list; an asynchronous one answers its callback with
// the not-offered error on the GUI side, never with a result.
TEST_F(PartnerListObjectTest, TheFeaturesNotOfferedLogTheirTextAndAnswerEmpty)
{
    struct Case
    {
        std::string text;
        // True when the answer is empty (or there is none).
        std::function<bool(PartnerList&)> call;
    };
    using namespace qxpartnerlist;
    // Shared with the callback, which captures the pointer by value, so the texts stay valid for
    // as long as something holds the callback.
    const auto answers = std::make_shared<std::vector<std::string>>();
    const auto callback = boost::make_shared<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>(
        [answers](qxguibackend::Success) { answers->push_back("result"); },
        [answers](const qxguibackend::ErrorCode& error)
        {
            // Writes category, id and message into one string, for example "error 1/12 Feature not
            // available.", so a single comparison covers all three parts.
            answers->push_back("error " + std::to_string(error.GetCategory()) + "/" + std::to_string(error.GetId()) +
                               " " + qxstd::ToUtf8(error.GetMessage()));
        });
    // A registration answers an unconnected connection; disconnecting it is
    // harmless.
    auto unconnected = [](boost::signals2::connection connection)
    {
        const bool empty = !connection.connected();
        connection.disconnect();
        return empty;
    };
    const std::string n = ": Feature not available.";
    // A row is the exact log text and a call. Where the function returns something, the call
    // reports whether that was empty; where it returns nothing, it reports true and the log line
    // is what gets tested.
    const std::vector<Case> cases = {
        {"PartnerList::RegisterServiceCaseAddedSlot" + n,
         [&](PartnerList& l) { return unconnected(l.RegisterServiceCaseAddedSlot([](const auto&) {})); }},
        {"PartnerList::RegisterServiceCaseRemovedSlot" + n,
         [&](PartnerList& l) { return unconnected(l.RegisterServiceCaseRemovedSlot([](const auto&) {})); }},
        {"PartnerList::RegisterServiceCaseMovedSlot" + n,
         [&](PartnerList& l) { return unconnected(l.RegisterServiceCaseMovedSlot([](const auto&) {})); }},
        {"PartnerList::RegisterContactInvitationAddedSlot" + n,
         [&](PartnerList& l) { return unconnected(l.RegisterContactInvitationAddedSlot([](const auto&) {})); }},
        {"PartnerList::RegisterContactInvitationRemovedSlot" + n,
         [&](PartnerList& l) { return unconnected(l.RegisterContactInvitationRemovedSlot([](const auto&) {})); }},
        {"PartnerList::RegisterSharedGroupNotificationAddedSlot" + n,
         [&](PartnerList& l) { return unconnected(l.RegisterSharedGroupNotificationAddedSlot([](const auto&) {})); }},
        {"PartnerList::RegisterSharedGroupNotificationRemovedSlot" + n,
         [&](PartnerList& l) { return unconnected(l.RegisterSharedGroupNotificationRemovedSlot([](const auto&) {})); }},
        // These two texts are kept as log readers know them.
        {" PartnerList::RegisterContactNotificationAddedSlo" + n,
         [&](PartnerList& l) { return unconnected(l.RegisterContactNotificationAddedSlot([](const auto&) {})); }},
        {"RegisterContactNotificationRemovedSlot" + n,
         [&](PartnerList& l) { return unconnected(l.RegisterContactNotificationRemovedSlot([](const auto&) {})); }},
        {"PartnerList::GetSharedGroupNotifications" + n,
         [](PartnerList& l) { return l.GetSharedGroupNotifications().empty(); }},
        {"PartnerList::GetContactNotifications" + n,
         [](PartnerList& l) { return l.GetContactNotifications().empty(); }},
        {"PartnerList::GetContactInvitations" + n, [](PartnerList& l) { return l.GetContactInvitations().empty(); }},
        {"PartnerList::GetContactInvitationsByGroupID" + n,
         [](PartnerList& l) { return l.GetContactInvitationsByGroupID(PListGroupID(1)).empty(); }},
        {"PartnerList::GetContactSuggestions" + n, [](PartnerList& l) { return l.GetContactSuggestions().empty(); }},
        {"PartnerList::RegisterForContactSuggestionsRefreshSignal" + n,
         [&](PartnerList& l) { return unconnected(l.RegisterForContactSuggestionsRefreshSignal([](const auto&) {})); }},
        {"PartnerList::AddSuggestions" + n,
         [](PartnerList& l)
         {
             // One real entry is passed, so the call is not skipped merely because there was
             // nothing to add.
             l.AddSuggestions({PListContactSuggestion{}});
             return true;
         }},
        {"PartnerList::SetPreferredAccountSuggestionWhitelist" + n,
         [](PartnerList& l)
         {
             l.SetPreferredAccountSuggestionWhitelist({PListAccountID(5)});
             return true;
         }},
        {"PartnerList::CreateContactMailInvitationAsync" + n,
         [&](PartnerList& l)
         {
             l.CreateContactMailInvitationAsync({}, callback);
             return true;
         }},
        {"PartnerList::RemoveServiceCaseAsync" + n,
         [&](PartnerList& l)
         {
             l.RemoveServiceCaseAsync({}, callback);
             return true;
         }},
        {"PartnerList::MoveServiceCaseAsync" + n,
         [&](PartnerList& l)
         {
             l.MoveServiceCaseAsync({}, callback);
             return true;
         }},
        {"PartnerList::GetAllServiceCases" + n, [](PartnerList& l) { return l.GetAllServiceCases().empty(); }},
        {"PartnerList::GetServiceCases" + n, [](PartnerList& l) { return l.GetServiceCases(PListGroupID(1)).empty(); }},
        {"PartnerList::GetServiceCaseByMarrockID" + n,
         [](PartnerList& l) { return l.GetServiceCaseByMarrockID(PListMarrockID(5)).empty(); }},
        {"PartnerList::GetServiceCaseByID" + n,
         [](PartnerList& l) { return l.GetServiceCaseByID(PListServiceCaseID(1)) == nullptr; }},
        {"PartnerList::AddNotifications" + n,
         [](PartnerList& l)
         {
             l.AddNotifications();
             return true;
         }},
        {"PartnerList::RemoveNotifications" + n,
         [](PartnerList& l)
         {
             l.RemoveNotifications();
             return true;
         }},
        {"PartnerList::RemoveNotifications" + n,
         [](PartnerList& l)
         {
             // The overload that takes ids logs the same text as the one without arguments, which
             // is why this text stands in the table twice.
             l.RemoveNotifications({1, 2});
             return true;
         }},
    };
    // Guards the table against a row lost in an edit. A new row needs this number changed, and a
    // new asynchronous one also changes the totals after the loop.
    ASSERT_EQ(cases.size(), 27u);

    PartnerListFixture fixture;
    // The same list serves both passes and is disposed at the start of the second, so the answers
    // and posts of the two passes add up.
    for (const bool disposed : {false, true})
    {
        if (disposed)
            fixture.list->Dispose();
        // Finishes the work left by the creation or the disposal before the log is marked, so that
        // its lines are not counted for the first row.
        fixture.RunAll();
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.text + (disposed ? " (disposed)" : ""));
            log.Mark();
            EXPECT_TRUE(c.call(*fixture.list));
            const auto lines = log.Lines();
            // Fatal on purpose, since the checks below read the first line. One call has to give
            // one line, no more and no fewer.
            ASSERT_EQ(lines.size(), 1u);
            // The whole message, from its first character to the line's end.
            EXPECT_NE(lines[0].find(c.text), std::string::npos) << lines[0];
            // Compares the tail of the line: with a line of 90 characters and a text of 60, the
            // comparison starts at position 30. Extra characters after the text would fail here.
            EXPECT_EQ(lines[0].compare(lines[0].size() - c.text.size(), c.text.size(), c.text), 0) << lines[0];
            // The text must start the line or follow a space. This tells
            // "RegisterContactNotificationRemovedSlot" from the same words after "PartnerList::",
            // which would contain the text but have a colon in front of it.
            EXPECT_TRUE(lines[0].find(" " + c.text) != std::string::npos || lines[0].find(c.text) == 0) << lines[0];
        }
        // The callbacks are answered from the queue, so this run is what fills the answers of the
        // pass.
        fixture.RunAll();
    }
    // Three asynchronous operations on each of the two lists.
    EXPECT_EQ(*answers, std::vector<std::string>(6, "error 1/12 Feature not available."));
    // One post to the GUI side per answer accounts for the full count, so neither the synchronous
    // features nor the disposal posted anything there.
    EXPECT_EQ(fixture.gui->Posted(), 6);
    EXPECT_TRUE(fixture.sender->sent.empty());
}

TEST_F(PartnerListObjectTest, NothingIsLoggedForTheFeaturesNotOfferedBelowTheErrorLevel)
{
    // Raised above the level these features log at, and set before the list is made. The calls
    // must still give their empty answers, just without a line.
    qxhelper::SetLogLevel(qxhelper::LogLevelCritical);
    PartnerListFixture fixture;
    log.Mark();
    EXPECT_TRUE(fixture.list->GetAllServiceCases().empty());
    fixture.list->AddNotifications();
    EXPECT_TRUE(log.Lines().empty());
    // The level is global and would otherwise silence the logs of later tests. The checks above
    // are non-fatal, so this line is reached even when one of them fails.
    qxhelper::SetLogLevel(0);
}

} // namespace
