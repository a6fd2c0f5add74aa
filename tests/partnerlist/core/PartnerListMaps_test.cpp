// The element maps of both sides, one table of cases run on the backend set
// and on the GUI set. Every element carries a different record on the other
// side, so a map that reads its keys from the wrong copy files the element
// under keys no case asks for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "partnerlist/core/PartnerListMaps.h"
#include "tests/partnerlist/core/MapTestElements.h"

using qxpartnerlist::PListAccountID;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListContactComputerID;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMarrockID;
using qxpartnerlist::Detail::PartnerListMaps;
using qxpartnerlist::Detail::PListComputerData;
using qxpartnerlist::Detail::PListContactComputerData;
using qxpartnerlist::Detail::PListContactData;
using qxpartnerlist::Detail::PListGroupData;
using qxpltest::MapTestComputer;
using qxpltest::MapTestContact;
using qxpltest::MapTestContactComputer;
using qxpltest::MapTestGroup;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace
{

// Selects both the set of maps under test and the copy of each element that those maps are
// expected to read.
enum class Side
{
    Backend,
    Gui
};

// What the other side's copy holds instead: far from every value a case uses.
constexpr std::uint32_t kElsewhere = 900000;

// Owns one side's set of maps and builds elements to file in them. Cases pass plain key values and
// never name a side: Mine() and Theirs() translate to the backend or GUI copy, which is what lets
// one case body serve both.
class MapsFixture
{
public:
    // Within the initializers side means the parameter, so choosing the maps does not depend on
    // the order of the members.
    explicit MapsFixture(Side side)
        : side(side), maps(side == Side::Backend ? PartnerListMaps::CreateBackend() : PartnerListMaps::CreateGui())
    {
    }

    // On the backend side, Computer(5, 100, 1) gets 5, 100 and 1 in its backend copy and 900005,
    // 900100 and 900001 in its GUI copy. On the GUI side the two are swapped. The element is not
    // filed; the case adds it itself.
    boost::shared_ptr<MapTestComputer> Computer(std::uint32_t id, std::uint32_t marrockId, std::uint32_t group)
    {
        auto computer = boost::make_shared<MapTestComputer>();
        Mine(*computer) = ComputerRecord(id, marrockId, group);
        Theirs(*computer) = ComputerRecord(id + kElsewhere, marrockId + kElsewhere, group + kElsewhere);
        return computer;
    }

    boost::shared_ptr<MapTestContact> Contact(std::uint32_t id, std::uint32_t accountId, std::uint32_t group)
    {
        auto contact = boost::make_shared<MapTestContact>();
        Mine(*contact) = ContactRecord(id, accountId, group);
        Theirs(*contact) = ContactRecord(id + kElsewhere, accountId + kElsewhere, group + kElsewhere);
        return contact;
    }

    // Contact and number together form the id, and the Marrock id is a further key. All three are
    // shifted in the other copy, so a wrong read cannot match by halves.
    boost::shared_ptr<MapTestContactComputer> ContactComputer(std::uint32_t contact, std::uint32_t number,
                                                              std::uint32_t marrockId)
    {
        auto computer = boost::make_shared<MapTestContactComputer>();
        Mine(*computer) =
            PListContactComputerData(PListContactID(contact), PListMarrockID(marrockId), number, {}, 0, 0);
        Theirs(*computer) =
            PListContactComputerData(PListContactID(contact + kElsewhere), PListMarrockID(marrockId + kElsewhere),
                                     number + kElsewhere, {}, 0, 0);
        return computer;
    }

    // The id is the only key of a group that the cases look up, so the rest of both records keeps
    // its defaults.
    boost::shared_ptr<MapTestGroup> Group(std::uint32_t id)
    {
        auto group = boost::make_shared<MapTestGroup>();
        Mine(*group).SetID(PListGroupID(id));
        Theirs(*group).SetID(PListGroupID(id + kElsewhere));
        return group;
    }

    // The copy this side's maps read, and the other one.
    template <typename Element>
    auto Mine(Element& element) -> decltype((element.backend))
    {
        // Both operands are lvalues of one type, so the conditional yields the member itself. The
        // doubled parentheses in decltype make the return type a reference; without them callers
        // would change a temporary copy and the element would keep its old record.
        return side == Side::Backend ? element.backend : element.gui;
    }
    template <typename Element>
    auto Theirs(Element& element) -> decltype((element.backend))
    {
        // Cases use this to change the copy that this side's maps must not react to.
        return side == Side::Backend ? element.gui : element.backend;
    }

    Side side;
    // Cases work on the maps directly, and one of them even releases a map to see its elements go.
    PartnerListMaps maps;

private:
    // Only the three keys vary, because the maps find computers by id, Marrock id and group. The
    // remaining arguments are filler.
    static PListComputerData ComputerRecord(std::uint32_t id, std::uint32_t marrockId, std::uint32_t group)
    {
        return PListComputerData(PListComputerID(id), PListMarrockID(marrockId), PListGroupID(group), L"", {}, {}, {},
                                 {}, 0, 0, 0, false, {});
    }
    // Here the second key is the account id, which contacts are looked up by in place of a Marrock
    // id.
    static PListContactData ContactRecord(std::uint32_t id, std::uint32_t accountId, std::uint32_t group)
    {
        return PListContactData(0, 0, 0, 0, PListContactID(id), PListAccountID(accountId), L"", L"", L"", 0, {}, {},
                                PListGroupID(group), false, "", {});
    }
};

struct MapCase
{
    // Becomes part of the test's name, so it must be unique in the table and use only letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    // Gets a fixture with empty maps, so a case has to file whatever it wants to find.
    std::function<void(MapsFixture&)> run;
};

// Rows are picked by index and the number of tests follows from the size of the table, so a new
// row runs on both sides without further registration.
const MapCase kCases[] = {
    {"DuplicateAddKeepsTheFirstElement",
     [](MapsFixture& f)
     {
         // Both computers have id 5 but differ in Marrock id and group, so each index can tell
         // which of them was filed.
         const auto first = f.Computer(5, 100, 1);
         const auto second = f.Computer(5, 200, 2);
         f.maps.computers->AddComputers({first, second});
         EXPECT_EQ(f.maps.computers->GetComputer(PListComputerID(5)), first);
         EXPECT_THAT(f.maps.computers->GetAllComputers(), ElementsAre(first));
         // The dropped entry is linked into no further index either.
         EXPECT_THAT(f.maps.computers->GetComputersByMarrockID(PListMarrockID(200)), IsEmpty());
         EXPECT_THAT(f.maps.computers->GetComputersByGroupID(PListGroupID(2)), IsEmpty());

         const auto contact = f.Contact(7, 70, 1);
         f.maps.contacts->AddContact(contact);
         // The same rule across two separate calls: contact 7 is already there, so the second
         // object and its account id 71 leave no trace.
         f.maps.contacts->AddContact(f.Contact(7, 71, 2));
         EXPECT_EQ(f.maps.contacts->GetContact(PListContactID(7)), contact);
         EXPECT_THAT(f.maps.contacts->GetContactsByAccountID(PListAccountID(71)), IsEmpty());

         const auto cc = f.ContactComputer(7, 1, 300);
         // The id is the pair (7, 1) in both; the differing Marrock ids 300 and 301 do not make
         // them two entries.
         f.maps.contactComputers->AddContactComputers({cc, f.ContactComputer(7, 1, 301)});
         EXPECT_THAT(f.maps.contactComputers->GetAllContactComputers(), ElementsAre(cc));

         const auto group = f.Group(3);
         f.maps.groups->AddGroups({group, f.Group(3)});
         EXPECT_THAT(f.maps.groups->GetAllGroups(), ElementsAre(group));
     }},
    {"MissesGiveEmptyResults",
     [](MapsFixture& f)
     {
         // One entry per map, and the misses below ask for keys close to the filed ones. A lookup
         // that returned a neighbour, or simply the only entry, would fail.
         f.maps.computers->AddComputer(f.Computer(5, 100, 1));
         f.maps.contacts->AddContact(f.Contact(7, 70, 1));
         f.maps.contactComputers->AddContactComputer(f.ContactComputer(7, 1, 300));
         f.maps.groups->AddGroup(f.Group(1));
         // An empty reference is no element: nothing is filed for it.
         f.maps.computers->AddComputer(nullptr);
         // Removing or refreshing an empty reference must also leave computer 5 alone, which the
         // count at the end of this case confirms.
         f.maps.computers->RemoveComputer(nullptr);
         f.maps.computers->UpdateComputerGroup(nullptr);

         EXPECT_EQ(f.maps.computers->GetComputer(PListComputerID(6)), nullptr);
         EXPECT_EQ(f.maps.contacts->GetContact(PListContactID(8)), nullptr);
         // Contact 7 is filed with number 1 only. Half a match is not a hit.
         EXPECT_EQ(f.maps.contactComputers->GetContactComputer(PListContactComputerID(PListContactID(7), 2)), nullptr);
         EXPECT_EQ(f.maps.groups->GetGroup(PListGroupID(2)), nullptr);
         EXPECT_THAT(f.maps.computers->GetComputersByMarrockID(PListMarrockID(101)), IsEmpty());
         EXPECT_THAT(f.maps.computers->GetComputersByGroupID(PListGroupID(2)), IsEmpty());
         EXPECT_THAT(f.maps.contacts->GetContactsByGroupID(PListGroupID(2)), IsEmpty());
         EXPECT_THAT(f.maps.contactComputers->GetContactComputersByNumber(2), IsEmpty());
         // Exactly one: the empty add filed nothing and the empty remove took nothing away.
         EXPECT_EQ(f.maps.computers->GetAllComputers().size(), 1u);
     }},
    {"OneMachineInTwoGroupsIsFoundTwice",
     [](MapsFixture& f)
     {
         // Computers 5 and 6 share Marrock id 100 but sit in groups 1 and 2, so the Marrock index
         // has to hold several elements under one key.
         const auto inA = f.Computer(5, 100, 1);
         const auto inB = f.Computer(6, 100, 2);
         f.maps.computers->AddComputers({inA, inB, f.Computer(7, 101, 1)});
         // No order is promised among elements with the same Marrock id, hence the unordered
         // matcher.
         EXPECT_THAT(f.maps.computers->GetComputersByMarrockID(PListMarrockID(100)), UnorderedElementsAre(inA, inB));
         EXPECT_THAT(f.maps.computers->GetComputersByGroupID(PListGroupID(2)), ElementsAre(inB));
     }},
    {"UpdateComputerGroupRefilesAfterAMove",
     [](MapsFixture& f)
     {
         const auto moved = f.Computer(5, 100, 1);
         const auto stays = f.Computer(6, 100, 1);
         f.maps.computers->AddComputers({moved, stays});
         // The record changes first and the map is told afterwards, because UpdateComputerGroup()
         // gets nothing but the element and has to read the new group from it.
         f.Mine(*moved).SetGroupID(PListGroupID(2));
         f.maps.computers->UpdateComputerGroup(moved);
         EXPECT_THAT(f.maps.computers->GetComputersByGroupID(PListGroupID(1)), ElementsAre(stays));
         EXPECT_THAT(f.maps.computers->GetComputersByGroupID(PListGroupID(2)), ElementsAre(moved));
         // Still under its id and Marrock ID, and the group index now removes it.
         EXPECT_EQ(f.maps.computers->GetComputer(PListComputerID(5)), moved);
         // Both computers have Marrock id 100. A refresh that lost the link or added a second one
         // would give 1 or 3 here.
         EXPECT_EQ(f.maps.computers->GetComputersByMarrockID(PListMarrockID(100)).size(), 2u);
         f.maps.computers->RemoveComputersOfGroup(PListGroupID(2));
         EXPECT_THAT(f.maps.computers->GetAllComputers(), ElementsAre(stays));

         const auto contact = f.Contact(7, 70, 1);
         f.maps.contacts->AddContact(contact);
         // Contacts follow the same steps; group 1 held only this contact, so it must end up
         // empty.
         f.Mine(*contact).SetGroupID(PListGroupID(3));
         f.maps.contacts->UpdateContactGroup(contact);
         EXPECT_THAT(f.maps.contacts->GetContactsByGroupID(PListGroupID(1)), IsEmpty());
         EXPECT_THAT(f.maps.contacts->GetContactsByGroupID(PListGroupID(3)), ElementsAre(contact));
     }},
    {"UpdateGroupWithoutAMoveOnThisSideChangesNothing",
     [](MapsFixture& f)
     {
         const auto computer = f.Computer(5, 100, 1);
         f.maps.computers->AddComputer(computer);
         // The other side's copy moved first: this side has not seen it yet.
         f.Theirs(*computer).SetGroupID(PListGroupID(2));
         // This side's copy still says group 1, so the refresh must leave the computer there. A
         // map reading the other copy would move it to group 2.
         f.maps.computers->UpdateComputerGroup(computer);
         // A computer the map does not hold is not filed by a refresh.
         const auto stranger = f.Computer(6, 100, 2);
         f.maps.computers->UpdateComputerGroup(stranger);
         EXPECT_THAT(f.maps.computers->GetComputersByGroupID(PListGroupID(1)), ElementsAre(computer));
         EXPECT_THAT(f.maps.computers->GetComputersByGroupID(PListGroupID(2)), IsEmpty());
         EXPECT_EQ(f.maps.computers->GetComputer(PListComputerID(6)), nullptr);

         const auto contact = f.Contact(7, 70, 1);
         f.maps.contacts->AddContact(contact);
         f.Theirs(*contact).SetGroupID(PListGroupID(2));
         // The contact map must likewise go by its own side's copy, which still says group 1.
         f.maps.contacts->UpdateContactGroup(contact);
         EXPECT_THAT(f.maps.contacts->GetContactsByGroupID(PListGroupID(1)), ElementsAre(contact));
     }},
    {"IdsAreOrderedUnsigned",
     [](MapsFixture& f)
     {
         const auto high = f.Group(2147483648u);
         const auto low = f.Group(2);
         // The high id is added first and would be negative as a signed number. Neither insertion
         // order nor signed order gives the expected low, high.
         f.maps.groups->AddGroups({high, low});
         EXPECT_THAT(f.maps.groups->GetAllGroups(), ElementsAre(low, high));

         const auto highComputer = f.Computer(2147483648u, 1, 1);
         const auto lowComputer = f.Computer(2, 1, 1);
         f.maps.computers->AddComputers({highComputer, lowComputer});
         const auto byId = f.maps.computers->GetAllComputersByID();
         // Stops the case here if the size is wrong, since begin() and rbegin() must not be
         // dereferenced on an empty map.
         ASSERT_EQ(byId.size(), 2u);
         EXPECT_EQ(byId.begin()->first, PListComputerID(2));
         // The result is ordered by id, so its first entry is the lowest id and its last the
         // highest.
         EXPECT_EQ(byId.begin()->second, lowComputer);
         EXPECT_EQ(byId.rbegin()->second, highComputer);
     }},
    {"RemovingAnotherObjectWithTheSameIdRemovesTheEntry",
     [](MapsFixture& f)
     {
         f.maps.computers->AddComputer(f.Computer(5, 100, 1));
         f.maps.contacts->AddContact(f.Contact(7, 70, 1));
         f.maps.contactComputers->AddContactComputer(f.ContactComputer(7, 1, 300));
         f.maps.groups->AddGroup(f.Group(1));

         // These are new objects that share just the id with the filed ones; their other keys are
         // 999 and 9. Removal goes by id and not by object identity.
         f.maps.computers->RemoveComputers({f.Computer(5, 999, 9)});
         f.maps.contacts->RemoveContacts({f.Contact(7, 999, 9)});
         f.maps.contactComputers->RemoveContactComputers({f.ContactComputer(7, 1, 999)});
         // RemoveGroup() returns how many entries went, so 1 shows that the other object's id was
         // matched.
         EXPECT_EQ(f.maps.groups->RemoveGroup(f.Group(1)), 1u);

         EXPECT_THAT(f.maps.computers->GetAllComputers(), IsEmpty());
         // The filed computer was linked under 100, the one passed in carries 999. Unlinking by
         // the passed object's keys would leave a stale entry under 100.
         EXPECT_THAT(f.maps.computers->GetComputersByMarrockID(PListMarrockID(100)), IsEmpty());
         EXPECT_THAT(f.maps.contacts->GetAllContacts(), IsEmpty());
         EXPECT_THAT(f.maps.contactComputers->GetAllContactComputers(), IsEmpty());
         EXPECT_THAT(f.maps.groups->GetAllGroups(), IsEmpty());
     }},
    {"RemovingByIdCountsAndNeverCascades",
     [](MapsFixture& f)
     {
         // The four elements refer to each other by id: the computer and the contact are in group
         // 1, and the contact computer belongs to contact 7.
         f.maps.groups->AddGroup(f.Group(1));
         const auto computer = f.Computer(5, 100, 1);
         const auto contact = f.Contact(7, 70, 1);
         const auto cc = f.ContactComputer(7, 1, 300);
         f.maps.computers->AddComputer(computer);
         f.maps.contacts->AddContact(contact);
         f.maps.contactComputers->AddContactComputer(cc);

         EXPECT_EQ(f.maps.groups->RemoveGroupByID(PListGroupID(1)), 1u);
         // Removing an id that is already gone is no error and counts 0.
         EXPECT_EQ(f.maps.groups->RemoveGroupByID(PListGroupID(1)), 0u);
         // Contact 8 was never filed; an unknown id in the list does not keep contact 7 from being
         // removed.
         f.maps.contacts->RemoveContactsByID({PListContactID(7), PListContactID(8)});
         // The group is gone but its computer is still filed under group id 1. Whoever removes a
         // group has to remove its members separately.
         EXPECT_THAT(f.maps.computers->GetComputersByGroupID(PListGroupID(1)), ElementsAre(computer));
         EXPECT_THAT(f.maps.contacts->GetAllContacts(), IsEmpty());
         // The same holds one level down: contact 7 was removed, its contact computer was not.
         EXPECT_THAT(f.maps.contactComputers->GetContactComputersByContactID(PListContactID(7)), ElementsAre(cc));

         f.maps.computers->RemoveComputersByID({PListComputerID(5)});
         f.maps.contactComputers->RemoveContactComputersByID({PListContactComputerID(PListContactID(7), 1)});
         EXPECT_THAT(f.maps.computers->GetAllComputers(), IsEmpty());
         EXPECT_THAT(f.maps.contactComputers->GetAllContactComputers(), IsEmpty());
     }},
    {"ContactComputersByNumberAcrossContacts",
     [](MapsFixture& f)
     {
         // Three entries over two contacts: number 2 occurs in both, and Marrock id 300 is shared
         // by (1, 2) and (2, 1). Each index therefore groups them differently.
         const auto c1n2 = f.ContactComputer(1, 2, 300);
         const auto c2n1 = f.ContactComputer(2, 1, 300);
         const auto c2n2 = f.ContactComputer(2, 2, 301);
         f.maps.contactComputers->AddContactComputers({c1n2, c2n1, c2n2});

         EXPECT_THAT(f.maps.contactComputers->GetContactComputersByNumber(2), UnorderedElementsAre(c1n2, c2n2));
         // Both halves of the id count: (1, 2) and (2, 1) are two entries.
         EXPECT_EQ(f.maps.contactComputers->GetContactComputer(PListContactComputerID(PListContactID(1), 2)), c1n2);
         EXPECT_EQ(f.maps.contactComputers->GetContactComputer(PListContactComputerID(PListContactID(2), 1)), c2n1);
         EXPECT_EQ(f.maps.contactComputers->GetContactComputer(PListContactComputerID(PListContactID(1), 1)), nullptr);
         EXPECT_THAT(f.maps.contactComputers->GetContactComputersByMarrockID(PListMarrockID(300)),
                     UnorderedElementsAre(c1n2, c2n1));

         // Takes out (2, 1) and (2, 2) in one call and leaves the entry of contact 1, although
         // that one shares its number with one and its Marrock id with the other.
         f.maps.contactComputers->RemoveContactComputersOfContact(PListContactID(2));
         EXPECT_THAT(f.maps.contactComputers->GetAllContactComputers(), ElementsAre(c1n2));
     }},
    {"EntriesHoldTheirElementsUntilRemoved",
     [](MapsFixture& f)
     {
         // Weak pointers watch the elements without keeping them alive.
         boost::weak_ptr<MapTestComputer> removed;
         boost::weak_ptr<MapTestComputer> kept;
         {
             // a and b end with this block, after which the map holds the last strong references.
             const auto a = f.Computer(5, 100, 1);
             const auto b = f.Computer(6, 100, 1);
             removed = a;
             kept = b;
             f.maps.computers->AddComputers({a, b});
         }
         EXPECT_FALSE(removed.expired());
         f.maps.computers->RemoveComputerByID(PListComputerID(5));
         // Expired only if each index let go of the element; one forgotten link by group or
         // Marrock id would keep it alive.
         EXPECT_TRUE(removed.expired());
         // Releasing the map must release the entries still in it, without removing them one by
         // one first.
         f.maps.computers.reset();
         EXPECT_TRUE(kept.expired());
     }},
};

// The parameter is the side and the row's index in kCases.
class PartnerListMapsTest : public testing::TestWithParam<std::tuple<Side, std::size_t>>
{
};

TEST_P(PartnerListMapsTest, Case)
{
    // Each test builds its own fixture, so no case sees entries left by another or by the other
    // side.
    MapsFixture fixture(std::get<0>(GetParam()));
    kCases[std::get<1>(GetParam())].run(fixture);
}

// Combine() pairs both sides with each row, so the ten rows give 20 tests.
INSTANTIATE_TEST_SUITE_P(BothSides, PartnerListMapsTest,
                         testing::Combine(testing::Values(Side::Backend, Side::Gui),
                                          testing::Range<std::size_t>(0, sizeof(kCases) / sizeof(kCases[0]))),
                         [](const testing::TestParamInfo<PartnerListMapsTest::ParamType>& info)
                         {
                             // Builds names such as Gui_IdsAreOrderedUnsigned, so that a failure
                             // tells the side and the case instead of two indexes.
                             return std::string(std::get<0>(info.param) == Side::Backend ? "Backend_" : "Gui_") +
                                    kCases[std::get<1>(info.param)].name;
                         });

} // namespace
