// A contact entry's changes against the stand-in's partner-list server: the
// tool takes the group key from the login list, and the stand-in opens in
// python the note that the entry encrypted with it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "partnerlist/elements/PListContact.h"
#include "tests/partnerlist/server/PartnerListServerLink.h"

using qxpartnerlist::PListAccountID;
using qxpartnerlist::PListConnectionData;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::Detail::PListContact;
using qxpartnerlist::Detail::PListContactData;
using qxpeers::DeviceServiceRecord;
using qxplserver::Outcome;
using qxplserver::PartnerListServerLink;

namespace
{
using Success = qxguibackend::Success;
using Callback = qxpartnerlist::IPListContact::Callback;

PListContactData Contact(std::uint32_t id, std::uint32_t group)
{
    // Only the entry's id and group vary. Account 900 and the alias "bob" repeat the scripted
    // contact, so the entry and the server's list describe the same person.
    return PListContactData(0, 0, 0, 0, PListContactID(id), PListAccountID(900), L"bob", L"", L"bob", 0,
                            PListConnectionData(), {}, PListGroupID(group), false, "", {});
}

// What the GUI side reads: the getters belong to its dispatcher.
std::wstring ReadOnGui(PartnerListServerLink& link, const boost::shared_ptr<PListContact>& contact,
                       std::wstring (*read)(const PListContact&))
{
    // Flag and value are shared with the posted lambda, which may still run after the wait below
    // has given up.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto value = std::make_shared<std::wstring>();
    // The value is written before the flag is set. The atomic flag publishes it, so a reader that
    // sees true also sees the finished string.
    link.gui->Post(
        [contact, read, done, value]()
        {
            *value = read(*contact);
            *done = true;
        });
    qxpeers::WaitForCondition([done] { return done->load(); }, qxplserver::kWait);
    // The flag is read again instead of using the result of the wait. Without it the string may
    // still be in the middle of being written, so the marker text is returned.
    return done->load() ? *value : L"(not read)";
}
} // namespace

TEST(PListContactOverLink, NoteOpensAtTheServerUnderTheListedGroupKeyAndTheAliasArrives)
{
    PartnerListServerLink link;
    ASSERT_TRUE(link.LogIn({R"({"op":"pl_group","id":5,"name":"A"})",
                            R"({"op":"pl_contact","id":9,"contact_account":900,"group":5,"alias":"bob"})"}))
        << link.session.Diagnostics();
    // The note below is encrypted with the key of group 5; importing the listed keys first is what
    // makes that key available to the entry.
    ASSERT_TRUE(link.ImportListedGroupKeys());
    auto contact = boost::make_shared<PListContact>(link.dependency, Contact(9, 5));

    auto noted = std::make_shared<Outcome<Success>>();
    contact->SetNoteAsync(L"n", qxplserver::Callback<Callback>(noted));
    ASSERT_TRUE(noted->Wait()) << link.session.Diagnostics();
    EXPECT_EQ(noted->Results(), 1);
    DeviceServiceRecord opened;
    // Picks the change by the entry's id, 9, and not by whether it could be opened, so a note
    // sealed wrongly fails at the checks below instead of at the wait.
    ASSERT_TRUE(link.WaitEvent("pl_change_buddy", &opened,
                               [](const DeviceServiceRecord& r) { return r.json["buddy"].Int() == 9; }));
    EXPECT_TRUE(opened.json["session_ok"].Bool());
    EXPECT_TRUE(opened.json["note_opened"].Bool());
    EXPECT_EQ(opened.json["note"].Str(), "n");
    // A lambda without captures converts to the plain function pointer that ReadOnGui takes.
    EXPECT_EQ(ReadOnGui(link, contact, [](const PListContact& c) { return c.GetNote(); }), L"n");

    auto renamed = std::make_shared<Outcome<Success>>();
    contact->ChangeAliasAsync(L"A", qxplserver::Callback<Callback>(renamed));
    ASSERT_TRUE(renamed->Wait()) << link.session.Diagnostics();
    EXPECT_EQ(renamed->Results(), 1);
    DeviceServiceRecord alias;
    // An alias has its own event, apart from the note's "pl_change_buddy". It is compared
    // directly, with no "opened" flag, because the server reads it as it is.
    ASSERT_TRUE(link.WaitEvent("pl_change_alias", &alias,
                               [](const DeviceServiceRecord& r) { return r.json["buddy"].Int() == 9; }));
    EXPECT_EQ(alias.json["alias"].Str(), "A");
    // The entry began as "bob", so "A" here shows that its own copy followed the change.
    EXPECT_EQ(ReadOnGui(link, contact, [](const PListContact& c) { return c.GetAlias(); }), L"A");

    EXPECT_TRUE(link.LogHoldsNoSecret());
}
