// The read side of the partner list: the getters over the GUI view, the
// shared-data editors and their hooks, the expanded flags sent to the
// server, the managed-device operations of a group and the had-connection
// updater. Elements are real ones, filed in the maps as a load files them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/async/ErrorCode.h"
#include "foundation/commands/BCommand.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/commands/SharedCommandParams.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPListContact.h"
#include "partnerlist/core/IPListContactComputer.h"
#include "partnerlist/core/IPListGroup.h"
#include "partnerlist/core/IPListSharedDataContact.h"
#include "partnerlist/core/IPListSharedDataGroup.h"
#include "partnerlist/core/PListHadConnectionUpdater.h"
#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListGroup.h"
#include "partnerlist/list/PartnerList.h"
#include "partnerlist/list/PartnerListBackendSide.h"
#include "tests/partnerlist/core/MapTestElements.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PartnerListFixture.h"

namespace
{

using qxhelper::BCommand;
using qxpartnerlist::PListAccountID;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListContactComputerID;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMarrockID;
using qxpartnerlist::Detail::PartnerList;
using qxpartnerlist::Detail::PListComputerData;
using qxpartnerlist::Detail::PListGroupData;

using Ids = std::vector<std::uint32_t>;

// A backend computer that records the managed-device calls it gets.
class ManagedComputer : public qxpltest::MapTestComputer
{
public:
    // Calls are kept in the order they arrive, and the tests compare the complete vector, so a
    // repeated, missing or swapped call fails as well as a wrong one.
    std::vector<std::string> calls;

    void AddManagerToDevice(const PListAccountID& account) override
    {
        calls.push_back("add manager " + std::to_string(account.GetValue()));
    }
    void ResyncManagedDevice() override { calls.push_back("resync"); }
};

// Ids come out in the container's own order and repeats are kept. The case "contacts of machine
// 5000" depends on that, as it expects 201 twice.
template <typename Elements>
Ids IdsOf(const Elements& elements)
{
    Ids ids;
    for (const auto& element : elements)
        ids.push_back(element->GetID().GetValue());
    return ids;
}

// A contact computer is identified by a contact id and a number, which are folded here into one
// integer: contact 201 with number 2 gives 201 * 10 + 2 = 2012. The result is unambiguous as long
// as the numbers stay below 10.
Ids IdsOfContactComputers(const qxpartnerlist::IPartnerList::ContactComputers& computers)
{
    Ids ids;
    for (const auto& computer : computers)
        ids.push_back(computer->GetID().GetContactID().GetValue() * 10 + computer->GetID().GetNumber());
    return ids;
}

class PartnerListLookupTest : public ::testing::Test
{
protected:
    qxtestlog::LogCapture log;
    qxpltest::PartnerListFixture bundle;
    // A reference to the fixture's own pointer, not a copy. A copy would be a second owner, and
    // the tests that call list.reset() and then expect a weak pointer to be expired would fail.
    boost::shared_ptr<PartnerList>& list = bundle.list;

    void SetUp() override { qxversion::SetFlavour(29); }
    void TearDown() override
    {
        // Work still queued runs before the flavour is reset, so it sees the flavour the test
        // used. The sent records are dropped next, along with the answer, error and time-out
        // callbacks they hold.
        bundle.RunAll();
        bundle.sender->sent.clear();
        qxversion::Detail::ResetFlavour();
    }

    // expandedState: the state the server holds (1 expanded); expanded: the
    // flag the user set since.
    boost::shared_ptr<qxpartnerlist::Detail::PListGroup> AddGroup(std::uint32_t id, bool own = true,
                                                                  std::uint32_t expandedState = 2,
                                                                  bool expanded = false)
    {
        PListGroupData data(PListGroupID(id), L"group", expandedState, false, own, 0, 0, PListAccountID(0), L"", {},
                            own ? 0 : 4242);
        // Set apart from expandedState so that the two can disagree. State 2 with the flag true is
        // a group expanded since the load, and state 1 with the flag false is one collapsed since.
        data.SetExpanded(expanded);
        // With a key the ring can import: a group without one asks the server for one.
        auto group = qxpartnerlist::Detail::PListGroup::Create(list->GetGroupDependency(), data,
                                                               qxpltest::MakeKeyRing()->CreateGroupKey(id));
        bundle.Hold(group);
        return group;
    }

    // With gui false the computer is filed in the backend maps alone, as if its addition were
    // still on the way to the GUI side. Otherwise the same object goes into both sets of maps.
    boost::shared_ptr<qxpartnerlist::Detail::PListComputer> AddComputer(std::uint32_t id, std::uint32_t group,
                                                                        std::uint32_t marrock,
                                                                        bool hadConnection = false, bool gui = true)
    {
        const PListComputerData data(PListComputerID(id), PListMarrockID(marrock), PListGroupID(group), L"pc",
                                     qxpartnerlist::PListOnlineStateDetails(0, 0), {}, {}, {}, 1, 0, 0, hadConnection,
                                     qxpartnerlist::PListConnectionData());
        auto computer = qxpartnerlist::Detail::PListComputer::Create(list->GetComputerDependency(), data);
        bundle.HoldIn(list->GetBackendMaps(), computer);
        if (gui)
            bundle.HoldIn(list->GetGuiMaps(), computer);
        return computer;
    }

    void AddContact(std::uint32_t id, std::uint32_t account, std::uint32_t group)
    {
        bundle.Hold(bundle.MakeContact(id, account, group));
    }

    void AddContactComputer(std::uint32_t contact, std::uint32_t number, std::uint32_t marrock)
    {
        bundle.Hold(bundle.MakeContactComputer(contact, number, marrock));
    }

    // The id doubles as the machine id, so computers made here do not share a machine. They go
    // into the backend maps only, which is where the group's device operations, started through
    // the backend side, find them.
    boost::shared_ptr<ManagedComputer> AddManaged(std::uint32_t id, std::uint32_t group, std::uint32_t state)
    {
        auto computer = boost::make_shared<ManagedComputer>();
        computer->backend = PListComputerData(PListComputerID(id), PListMarrockID(id), PListGroupID(group), L"",
                                              qxpartnerlist::PListOnlineStateDetails(0, 0), {}, {}, {}, 1, 0, 0, false,
                                              qxpartnerlist::PListConnectionData());
        // The state has to be set before the next line copies the record, or the GUI copy would
        // lack it.
        computer->backend.SetManagedDeviceState(state);
        computer->gui = computer->backend;
        bundle.HoldIn(list->GetBackendMaps(), computer);
        return computer;
    }

    // Two groups, three computers, two contacts with three computers of theirs.
    void FillList()
    {
        // Group 20 goes in ahead of group 10 on purpose: the "ascending" case expects {10, 20},
        // which plain insertion order would not give.
        AddGroup(20);
        AddGroup(10);
        AddComputer(101, 10, 5000);
        AddComputer(102, 10, 5000);
        AddComputer(103, 20, 6000);
        AddContact(201, 9001, 10);
        AddContact(202, 9002, 20);
        // Contact 201 gets two computers on the same machine, 5000. That is what makes a lookup of
        // contacts by machine return the contact twice.
        AddContactComputer(201, 1, 5000);
        AddContactComputer(201, 2, 5000);
        AddContactComputer(202, 1, 6000);
    }

    // Filters the fixture's record of sent commands by type and keeps the sending order. The
    // record grows until a test clears it, so counts add up: a second send of the same type makes
    // the size 2, not 1.
    std::vector<BCommand> Sent(std::uint8_t type)
    {
        std::vector<BCommand> sent;
        for (const auto& s : bundle.sender->sent)
            if (s.command.GetCommandType() == type)
                sent.push_back(s.command);
        return sent;
    }
};

// Each lookup runs against the list from FillList plus computer 104, which is filed in the backend
// maps alone. Computer 104 shares group 10 and machine 5000 with 101 and 102, so a getter that
// read the backend maps would show it in several rows.
TEST_F(PartnerListLookupTest, GettersAnswerFromTheGuiView)
{
    FillList();
    // Only in the backend view: a computer whose addition has not reached the GUI side yet.
    AddComputer(104, 10, 5000, false, false);

    struct Case
    {
        const char* name;
        Ids got;
        Ids expected;
    };
    // The getters run while this table is built, before the loop starts. The loop only compares
    // the results, and the row's name tells which lookup failed.
    const Case cases[] = {
        {"all groups, ascending", IdsOf(list->GetAllGroups()), {10, 20}},
        {"all contacts", IdsOf(list->GetAllContacts()), {201, 202}},
        {"contacts of account 9001", IdsOf(list->GetContactsByAccountID(PListAccountID(9001))), {201}},
        {"contacts of group 20", IdsOf(list->GetContactsByGroupID(PListGroupID(20))), {202}},
        {"all computers", IdsOf(list->GetAllComputers()), {101, 102, 103}},
        {"computers of machine 5000", IdsOf(list->GetComputersByMarrockID(PListMarrockID(5000))), {101, 102}},
        {"computers of group 20", IdsOf(list->GetComputersByGroupID(PListGroupID(20))), {103}},
        {"computers of contact 201",
         IdsOfContactComputers(list->GetContactComputersByContactID(PListContactID(201))),
         {2011, 2012}},
        {"contact computers numbered 1", IdsOfContactComputers(list->GetContactComputersByNumber(1)), {2011, 2021}},
        {"contact computers of machine 6000",
         IdsOfContactComputers(list->GetContactComputersByMarrockID(PListMarrockID(6000))),
         {2021}},
        // Once per matching computer: contact 201 has two computers of machine 5000.
        {"contacts of machine 5000", IdsOf(list->GetContactsByMarrockID(PListMarrockID(5000))), {201, 201}},
        {"contacts of machine 6000", IdsOf(list->GetContactsByMarrockID(PListMarrockID(6000))), {202}},
        {"unknown account", IdsOf(list->GetContactsByAccountID(PListAccountID(1))), {}},
        {"unknown machine", IdsOf(list->GetComputersByMarrockID(PListMarrockID(1))), {}},
        {"contacts of unknown machine", IdsOf(list->GetContactsByMarrockID(PListMarrockID(1))), {}},
        {"unknown group", IdsOf(list->GetComputersByGroupID(PListGroupID(99))), {}},
    };
    // Beyond the groups' ascending ids the order is the maps' own.
    for (const auto& c : cases)
    {
        Ids got = c.got;
        // The name is part of the logic: a row with "ascending" in its name is compared in the
        // order received, while the others are sorted first because their order is not promised.
        // Renaming the first row would silently drop its order check.
        if (std::string(c.name).find("ascending") == std::string::npos)
            std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << c.name;
    }

    // The fatal ASSERT forms guard the dereferences that follow: a missing element ends the test
    // here instead of crashing it on a null pointer.
    ASSERT_TRUE(list->GetComputerByID(PListComputerID(103)));
    EXPECT_EQ(list->GetComputerByID(PListComputerID(103))->GetGroupID().GetValue(), 20u);
    ASSERT_TRUE(list->GetGroupByID(PListGroupID(10)));
    ASSERT_TRUE(list->GetContactByID(PListContactID(202)));
    EXPECT_EQ(list->GetContactByID(PListContactID(202))->GetAccountID().GetValue(), 9002u);
    ASSERT_TRUE(list->GetContactComputerByID(PListContactComputerID(PListContactID(201), 2)));
    // The list is cast to the interface before the comparison, so two pointers to the same base
    // type are compared. The check is for identity, not for an equal list.
    EXPECT_EQ(list->GetSelf().get(), static_cast<qxpartnerlist::IPartnerList*>(list.get()));

    EXPECT_FALSE(list->GetComputerByID(PListComputerID(104))) << "not on the GUI side yet";
    EXPECT_FALSE(list->GetComputerByID(PListComputerID(999)));
    EXPECT_FALSE(list->GetGroupByID(PListGroupID(999)));
    EXPECT_FALSE(list->GetContactByID(PListContactID(999)));
    EXPECT_FALSE(list->GetContactComputerByID(PListContactComputerID(PListContactID(201), 9)));
}

// The server's state and the user's flag are compared per group. Group 12 (state 2, flag true)
// belongs in parameter 66 and group 7 (state 1, flag false) in parameter 67. Groups 30 and 40
// agree with the server and must appear in neither.
TEST_F(PartnerListLookupTest, ChangedExpandedFlagsGoToTheServerInOneCommand)
{
    AddGroup(30, true, 1, true);  // unchanged, expanded
    AddGroup(12, true, 2, true);  // expanded since
    AddGroup(7, true, 1, false);  // collapsed since
    AddGroup(40, true, 2, false); // unchanged, collapsed

    list->SendChangedGroupExpandedFlags();
    const auto sent = Sent(69);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetParamVectorOfInteger(66).second, (std::vector<std::int32_t>{12}));
    EXPECT_EQ(sent[0].GetParamVectorOfInteger(67).second, (std::vector<std::int32_t>{7}));
    // Comparing the full id list also shows that the command carries nothing besides the two
    // vectors.
    EXPECT_EQ(sent[0].GetParamIds(), (std::vector<std::uint8_t>{66, 67}));

    // The flags stay as they are: sending again sends the same.
    list->SendChangedGroupExpandedFlags();
    EXPECT_EQ(Sent(69).size(), 2u);
    // The server's answer, a failure or a time-out change nothing and reach nobody.
    bool answered = false;
    // The first of the two commands gets an answer and the second a time-out, because answered
    // turns true after the first pass. The count of 2 checked afterwards shows that neither
    // outcome triggered another send.
    for (auto& s : bundle.sender->sent)
    {
        if (s.command.GetCommandType() != 69)
            continue;
        if (!answered)
            s.onAnswer(boost::make_shared<BCommand>(1), L"");
        else
            s.onTimeout(69);
        answered = true;
    }
    bundle.RunAll();
    EXPECT_EQ(Sent(69).size(), 2u);
}

// State 1 with the flag true and state 2 with the flag false both match what the server holds. No
// command may go out then, not even one with empty vectors.
TEST_F(PartnerListLookupTest, UnchangedExpandedFlagsSendNothing)
{
    AddGroup(30, true, 1, true);
    AddGroup(40, true, 2, false);
    list->SendChangedGroupExpandedFlags();
    EXPECT_TRUE(bundle.sender->sent.empty());

    // And an empty list neither.
    qxpltest::PartnerListFixture empty;
    empty.list->SendChangedGroupExpandedFlags();
    EXPECT_TRUE(empty.sender->sent.empty());
}

// Of the four computers, 302 already had a connection and 304 belongs to machine 7001. That leaves
// 301 and 303, hence two commands of type 25 for a single call of the updater.
TEST_F(PartnerListLookupTest, TheUpdaterMarksOnlyComputersNotConnectedToYet)
{
    AddGroup(10);
    AddComputer(301, 10, 7000, false);
    AddComputer(302, 10, 7000, true);
    AddComputer(303, 10, 7000, false);
    AddComputer(304, 10, 7001, false);
    const qxpartnerlist::Detail::PListHadConnectionUpdater updater(list);

    updater.UpdateHadConnectionForMarrockId(PListMarrockID(7000));
    bundle.RunAll();
    const auto sent = Sent(25);
    ASSERT_EQ(sent.size(), 2u);
    Ids buddies;
    for (const auto& command : sent)
    {
        // Parameter 18 names the computer to change and parameter 50 carries a single byte of
        // value 1. The ids are sorted before the comparison because the order of the sends follows
        // the map.
        buddies.push_back(command.GetParamValue<std::uint32_t>(18).second);
        EXPECT_EQ(command.GetParamByteString(50).second, std::string(1, '\x01'));
    }
    std::sort(buddies.begin(), buddies.end());
    EXPECT_EQ(buddies, (Ids{301, 303}));

    // A failed change is logged, nothing more.
    std::vector<qxpltest::FakePListCommandSender::Sent> changes;
    // The complete records are collected here because the Sent helper returns just the commands,
    // and the callbacks are needed to play the server's part.
    for (const auto& s : bundle.sender->sent)
        if (s.command.GetCommandType() == 25)
            changes.push_back(s);
    // One change is refused and the other times out. Both paths have to end in the same log text,
    // which gives the count of 2, and neither may send the change again.
    changes[0].onError(boost::make_shared<BCommand>(1), qxguibackend::ErrorCode(3, 2, L"refused"));
    changes[1].onTimeout(25);
    bundle.RunAll();
    EXPECT_EQ(log.Count("PListHadConnectionUpdater::UpdateHadConnectionForMarrockId failed: "), 2u) << log.Since();
    EXPECT_EQ(Sent(25).size(), 2u) << "no retry";
}

TEST_F(PartnerListLookupTest, TheUpdaterDoesNothingOnceTheListIsGone)
{
    AddGroup(10);
    AddComputer(301, 10, 7000, false);
    const qxpartnerlist::Detail::PListHadConnectionUpdater updater(list);
    // The weak pointer proves that the updater, though built from the list, does not own it: after
    // the reset no strong pointer is left. The update call must then find the list gone and send
    // nothing.
    const boost::weak_ptr<PartnerList> weakList = list;
    list.reset();
    ASSERT_TRUE(weakList.expired());
    updater.UpdateHadConnectionForMarrockId(PListMarrockID(7000));
    bundle.RunAll();
    EXPECT_TRUE(Sent(25).empty());
}

// Managed-device operations of a group reach the managed devices (state 3)
// of that group only, and nothing where the product manages no devices.
TEST_F(PartnerListLookupTest, GroupDeviceOperationsReachTheGroupsManagedDevices)
{
    // Just this computer meets both conditions, group 10 and state 3. The others miss by one each:
    // 402 and 404 by their state, 403 by its group.
    const auto managed = AddManaged(401, 10, 3);
    const auto notManaged = AddManaged(402, 10, 2);
    const auto otherGroup = AddManaged(403, 11, 3);
    // State 1: nothing known yet about whether it is a managed device.
    const auto notYetKnown = AddManaged(404, 10, 1);

    list->GetBackendSide()->AddManagerToGroupDevices(PListGroupID(10), PListAccountID(55));
    list->GetBackendSide()->ResyncGroupDevices(PListGroupID(10));
    EXPECT_EQ(managed->calls, (std::vector<std::string>{"add manager 55", "resync"}));
    EXPECT_TRUE(notManaged->calls.empty());
    EXPECT_TRUE(otherGroup->calls.empty());
    EXPECT_TRUE(notYetKnown->calls.empty());

    qxversion::SetFlavour(2);
    // Log lines from the first half of the test are left out of the count below, which starts at
    // this mark.
    log.Mark();
    list->GetBackendSide()->AddManagerToGroupDevices(PListGroupID(10), PListAccountID(55));
    list->GetBackendSide()->ResyncGroupDevices(PListGroupID(10));
    // The two calls recorded under flavour 29 are still there and none was added. The add and the
    // resync made under flavour 2 together log this one text twice.
    EXPECT_EQ(managed->calls.size(), 2u);
    EXPECT_EQ(log.Count("PListComputer::AddManagerToDevice: feature DeviceManager not available"), 2u);
}

// The editors: none for what the list does not hold; the group editor knows
// whose group it is; the hooks run the group's device operations.
TEST_F(PartnerListLookupTest, SharedDataEditorsBelongToWhatTheListHolds)
{
    FillList();
    AddGroup(50, false);
    // Stands in group 10 to make the hook visible: its recorded calls show whether an apply in the
    // group's editor reached the device.
    const auto managed = AddManaged(401, 10, 3);

    EXPECT_FALSE(list->GetSharedDataGroup(PListGroupID(99)));
    EXPECT_FALSE(list->GetSharedDataContact(PListAccountID(1234)));
    const auto contactEditor = list->GetSharedDataContact(PListAccountID(9001));
    ASSERT_TRUE(contactEditor);
    EXPECT_EQ(contactEditor->GetID().GetValue(), 9001u);

    // The not-own flag travels in the permissions request (200).
    for (const std::uint32_t group : {10u, 50u})
    {
        const auto editor = list->GetSharedDataGroup(PListGroupID(group));
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->GetID().GetValue(), group);
        // Cleared on each pass, so the single type 85 command found below belongs to the current
        // group's editor and not to the one before.
        bundle.sender->sent.clear();
        editor->GetActivePermissionsAsync(
            boost::make_shared<qxpartnerlist::IPListSharedDataGroup::PermissionsCallback>());
        bundle.RunAll();
        ASSERT_EQ(Sent(85).size(), 1u);
        // The flag is one byte, 1 for group 50, which was added as not own, and 0 for group 10.
        // The string is built with a length because a literal holding just a zero byte would turn
        // into an empty string.
        EXPECT_EQ(Sent(85)[0].GetParamByteString(200).second, std::string(1, group == 50 ? '\x01' : '\x00'))
            << "group " << group;
    }

    // A share removed through the group's editor resyncs the group's devices.
    const auto editor = list->GetSharedDataGroup(PListGroupID(10));
    bundle.sender->sent.clear();
    editor->GetActivePermissionsAsync(boost::make_shared<qxpartnerlist::IPListSharedDataGroup::PermissionsCallback>());
    bundle.RunAll();
    // The answer describes one share spread over parallel parameters: account 11 in 75, with one
    // entry each in 76, 77 and 78. The editor needs this share loaded before the change to account
    // 11 below has something to act on.
    auto shares = boost::make_shared<BCommand>(1);
    qxpartnerlist::Detail::AddParamPackedIntegers(*shares, 75, {11});
    qxpartnerlist::Detail::AddParamPackedIntegers(*shares, 76, {1});
    const std::uint8_t flag = 0;
    shares->AddParam(77, &flag, 1);
    shares->AddParamVectorOfString(78, {L"Ben"});
    bundle.sender->sent[0].onAnswer(shares, L"");
    bundle.RunAll();
    bundle.sender->sent.clear();
    // Setting the permission of account 11 to 0 removes the share. The change is sent by
    // ApplyAsync, as a command of type 84.
    editor->ChangePermission(PListAccountID(11), 0);
    editor->ApplyAsync(boost::make_shared<qxpartnerlist::IPListSharedDataGroup::ApplyCallback>());
    bundle.RunAll();
    ASSERT_EQ(Sent(84).size(), 1u);
    // The record was emptied just before the change, so its first entry is the first command the
    // apply sent. Once it is answered, the device must have been resynced exactly once.
    bundle.sender->sent[0].onAnswer(boost::make_shared<BCommand>(1), L"");
    bundle.RunAll();
    EXPECT_EQ(managed->calls, (std::vector<std::string>{"resync"}));

    // The hooks hold the list weakly: an editor does not keep it alive.
    const boost::weak_ptr<PartnerList> weakList = list;
    list.reset();
    EXPECT_TRUE(weakList.expired());
}

} // namespace
