// A computer entry against the stand-in's partner-list server: the user's
// password and note changes leave sealed with the group key that the login
// list brought, the stand-in opens them in python, and the entry keeps and
// reads back what it sent.
#include <gtest/gtest.h>

#include <string>

#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListComputerDependecy.h"
#include "tests/partnerlist/server/PartnerListServerLink.h"

using qxpartnerlist::IPListComputer;
using qxpartnerlist::Detail::PListComputer;
using qxpartnerlist::Detail::PListComputerData;
using qxpartnerlist::Detail::PListComputerDependecy;
using qxpeers::DeviceServiceRecord;
using qxplserver::Outcome;
using qxplserver::PartnerListServerLink;

namespace
{

// Reads the computer's GUI copy where it belongs, on the GUI strand.
std::wstring OnGui(PartnerListServerLink& link, const boost::shared_ptr<PListComputer>& computer,
                   std::wstring (PListComputer::*getter)() const)
{
    // Shared with the posted lambda, so a read that runs after the wait has given up still writes
    // to live memory.
    auto read = std::make_shared<Outcome<std::wstring>>();
    link.gui->Post([read, computer, getter]() { read->Result(((*computer).*getter)()); });
    // A read that never came turns into a text that no test expects, so the comparison fails with
    // a readable message.
    return read->Wait() && read->value ? *read->value : L"(not read)";
}

} // namespace

TEST(PListComputerOverLink, PasswordAndNoteOpenAtTheServerAndReadBackFromTheEntry)
{
    PartnerListServerLink link;
    ASSERT_TRUE(link.LogIn({R"({"op":"pl_group","id":5,"name":"A"})",
                            R"({"op":"pl_computer","id":7,"marrock":123456789,"group":5,"alias":"pc"})"}))
        << link.session.Diagnostics();
    // Has to come before the changes below: the entry seals password and note with the key of
    // group 5, which is taken from the login list here.
    ASSERT_TRUE(link.ImportListedGroupKeys());
    // The entry is built by hand rather than taken from a loaded list, so its ids must repeat the
    // scripted ones: computer 7, marrock 123456789, group 5.
    const auto computer = PListComputer::Create(
        boost::make_shared<PListComputerDependecy>(link.dependency, nullptr),
        PListComputerData(qxpartnerlist::PListComputerID(7), qxpartnerlist::PListMarrockID(123456789),
                          qxpartnerlist::PListGroupID(5), L"pc", {}, {}, {}, {}, 0, 0, 0, false, {}));

    const std::wstring password = L"the computer's password \u00fc";
    auto changed = std::make_shared<Outcome<qxguibackend::Success>>();
    computer->ChangePasswordAsync(password, qxplserver::Callback<IPListComputer::Callback>(changed));
    ASSERT_TRUE(changed->Wait()) << link.session.Diagnostics();
    EXPECT_EQ(changed->Results(), 1);
    DeviceServiceRecord opened;
    ASSERT_TRUE(link.WaitEvent("pl_change_buddy", &opened,
                               [](const DeviceServiceRecord& r) { return r.json["password_opened"].Bool(); }));
    EXPECT_EQ(opened.json["buddy"].Int(), 7);
    EXPECT_EQ(opened.json["password"].Str(), qxstd::ToUtf8(password));
    // The server's view alone isn't enough: the entry's GUI copy must hold the new password as
    // well.
    EXPECT_EQ(OnGui(link, computer, &PListComputer::GetPassword), password);

    const std::wstring note = L"a note on the computer";
    auto noted = std::make_shared<Outcome<qxguibackend::Success>>();
    computer->SetNoteAsync(note, qxplserver::Callback<IPListComputer::Callback>(noted));
    ASSERT_TRUE(noted->Wait()) << link.session.Diagnostics();
    EXPECT_EQ(noted->Results(), 1);
    // Both changes arrive under the same event name. Filtering on "note_opened" skips the password
    // change that is already in the record, and the result overwrites the earlier one.
    ASSERT_TRUE(link.WaitEvent("pl_change_buddy", &opened,
                               [](const DeviceServiceRecord& r) { return r.json["note_opened"].Bool(); }));
    EXPECT_EQ(opened.json["note"].Str(), qxstd::ToUtf8(note));
    EXPECT_EQ(OnGui(link, computer, &PListComputer::GetNote), note);

    // Both plain texts are handed over by name, since the check can't know by itself which words
    // were secret in this test.
    EXPECT_TRUE(link.LogHoldsNoSecret({password, note}));
}
