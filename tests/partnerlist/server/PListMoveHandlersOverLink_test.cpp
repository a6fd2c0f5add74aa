// The move handlers against the stand-in's partner-list server: after the
// server moved a computer and a contact from group A to group B, the tool
// re-seals their secrets for B, and what it then sends of them opens in the
// stand-in's python under the key the server holds for B.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include <boost/make_shared.hpp>

#include "foundation/version/Flavour.h"
#include "partnerlist/core/IPListComputerCommandRouter.h"
#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListComputerDependecy.h"
#include "partnerlist/elements/PListContact.h"
#include "partnerlist/elements/PListMoveComputerHandler.h"
#include "partnerlist/elements/PListMoveContactHandler.h"
#include "tests/partnerlist/server/PartnerListServerLink.h"

using qxpartnerlist::PListAccountID;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMarrockID;
using qxpeers::DeviceServiceRecord;
using qxplserver::PartnerListServerLink;

namespace
{

// These ids repeat the numbers in the login script of the test below (groups 5 and 6, buddies 7
// and 8). Both places must change together, because the scripted events are looked up and compared
// by these constants.
constexpr std::uint32_t kGroupA = 5;
constexpr std::uint32_t kGroupB = 6;
constexpr std::uint32_t kComputer = 7;
constexpr std::uint32_t kContact = 8;
const std::wstring kPassword = L"old password \u00fc";
const std::wstring kNote = L"old computer note";
const std::wstring kContactNote = L"old contact note";

// The computer's dependency object takes a command router. This one drops each registration, so no
// command can reach the computer through it and the move handler is what changes the entry during
// the test.
class NullRouter : public qxpartnerlist::Detail::IPListComputerCommandRouter
{
public:
    void RegisterCommandReceiver(std::uint32_t,
                                 const boost::weak_ptr<qxpartnerlist::Detail::IPListComputerCommandReceiver>&) override
    {
    }
    void DeregisterCommandReceiver(std::uint32_t) override {}
};

// Sends a session command and waits for its answer; true for a plain answer.
bool SendAndWait(PartnerListServerLink& link, qxhelper::BCommand command)
{
    // 0 means still open, 1 an answer, 2 an error and 3 the third callback. The value is shared
    // with the callbacks, so one that arrives after the wait has given up still writes to live
    // memory.
    const auto outcome = std::make_shared<std::atomic<int>>(0);
    if (!link.sender->SendSessionBuddyCommand(
            command, [outcome](const qxhelper::BCommandPtr&, const std::wstring&) { *outcome = 1; },
            [outcome](const qxhelper::BCommandPtr&, const qxguibackend::ErrorCode&) { *outcome = 2; },
            [outcome](std::uint8_t) { *outcome = 3; }))
        return false;
    // The wait ends on whichever callback comes first, so an error returns at once instead of
    // using up the full time. The second test then lets just outcome 1 through; a timeout gives
    // false as well.
    return qxpeers::WaitForCondition([&] { return outcome->load() != 0; }, qxplserver::kWait) && outcome->load() == 1;
}

// The server moves the buddy first, as it does before the list moves its entry.
bool MoveAtTheServer(PartnerListServerLink& link, std::uint32_t buddy, std::uint32_t group)
{
    // The command carries two ids, the buddy in 18 and the group in 17, and no secrets. The
    // re-sealed password and notes follow later in the change commands.
    qxhelper::BCommand move(11, 3, nullptr);
    move.AddParamValue(18, buddy);
    move.AddParamValue(17, group);
    return SendAndWait(link, move);
}

void AddBytes(qxhelper::BCommand& command, std::uint8_t id, const qxhelper::ByteArrayTuple& bytes)
{
    // The tuple holds the length first and the buffer second, while AddParam takes the pointer
    // before the length, hence the swapped indexes.
    command.AddParam(id, std::get<1>(bytes).get(), std::get<0>(bytes));
}

// Runs `step` on the backend strand and waits until it ran.
bool OnBackend(PartnerListServerLink& link, std::function<void()> step)
{
    // Shared with the posted lambda for the same reason as the outcome above. The step itself is
    // copied, but whatever it captures by reference has to stay alive until it has run.
    const auto done = std::make_shared<std::atomic<bool>>(false);
    link.backend->Post(
        [step, done]
        {
            // The flag is set after the step has returned. Because it is atomic, the thread that
            // sees it true also sees what the step wrote, so callers can read their captured
            // locals without a lock.
            step();
            *done = true;
        });
    return qxpeers::WaitForCondition([&] { return done->load(); }, qxplserver::kWait);
}

} // namespace

TEST(PListMoveHandlersOverLink, MovedSecretsOpenAtTheServerUnderTheTargetGroupKey)
{
    // The flavour is set outside the link object and before the link exists, and it stays in force
    // until ResetFlavour on the last line.
    qxversion::SetFlavour(29);
    PartnerListServerLink link;
    // Four entries are sent: two groups, one computer and one contact. Adjacent raw strings
    // without a comma between them join into one JSON object, so a stray comma would split an
    // entry in two.
    ASSERT_TRUE(link.LogIn({R"({"op":"pl_group","id":5,"name":"A"})", R"({"op":"pl_group","id":6,"name":"B"})",
                            R"({"op":"pl_computer","id":7,"marrock":123456789,"group":5,"alias":"pc",)"
                            R"("password":"old password \u00fc","note":"old computer note"})",
                            R"({"op":"pl_contact","id":8,"contact_account":900,"identifier":"bob","group":5,)"
                            R"("alias":"Bob","note":"old contact note"})"}))
        << link.session.Diagnostics();
    // Both group keys have to be there before the move: A's to open the listed secrets, B's to
    // seal them again.
    ASSERT_TRUE(link.ImportListedGroupKeys());
    const auto listed = link.LoginList();
    ASSERT_EQ(listed.computers.size(), 1u);
    ASSERT_EQ(listed.contacts.size(), 1u);
    // c and p refer into listed, which therefore has to outlive the construction of both entries.
    const auto& c = listed.computers[0];
    const auto& p = listed.contacts[0];

    // The entry is built by hand from the login list, with the encrypted password and note exactly
    // as the server sent them. They are still sealed for group A, which gives the handler
    // something real to convert.
    auto computer = qxpartnerlist::Detail::PListComputer::Create(
        boost::make_shared<qxpartnerlist::Detail::PListComputerDependecy>(link.dependency,
                                                                          boost::make_shared<NullRouter>()),
        qxpartnerlist::Detail::PListComputerData(PListComputerID(c.buddyId), PListMarrockID(c.marrockId),
                                                 PListGroupID(c.groupId), c.alias, {}, {}, c.encryptedPassword,
                                                 c.encryptedNote, 0, 0, 0, false, {}));
    auto contact = boost::make_shared<qxpartnerlist::Detail::PListContact>(
        link.dependency, qxpartnerlist::Detail::PListContactData(
                             0, 0, 0, 0, PListContactID(p.buddyId), PListAccountID(p.accountId), p.alias, L"",
                             p.identifier, 0, {}, p.encryptedNote, PListGroupID(p.groupId), false, "", {}));
    // Checks the starting point, so that group B further down can be put down to the move.
    ASSERT_EQ(computer->GetBackendData().GetGroupID(), PListGroupID(kGroupA));

    ASSERT_TRUE(MoveAtTheServer(link, kComputer, kGroupB)) << link.session.Diagnostics();
    ASSERT_TRUE(MoveAtTheServer(link, kContact, kGroupB)) << link.session.Diagnostics();

    const auto moved = std::make_shared<std::atomic<int>>(0);
    const auto computerHandler = boost::make_shared<qxpartnerlist::Detail::PListMoveComputerHandler>(link.dependency);
    const auto contactHandler = boost::make_shared<qxpartnerlist::Detail::PListMoveContactHandler>(link.dependency);
    ASSERT_TRUE(OnBackend(
        link,
        [&, moved]
        {
            computerHandler->MoveComputer(computer, PListGroupID(kGroupB), qxpartnerlist::Detail::MoveReasonOwnMove,
                                          boost::none, [moved](const auto&) { ++*moved; });
            contactHandler->MoveContact(contact, PListGroupID(kGroupB), [moved](const auto&) { ++*moved; });
        }));
    // The entries may be read after this point. Taken earlier, their secrets could still be the
    // ones sealed for A.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return moved->load() == 2; }, qxplserver::kWait));

    // What each entry now holds goes to the server as a change of the buddy.
    qxhelper::BCommand computerChange(25, 3, nullptr);
    qxhelper::BCommand contactChange(25, 3, nullptr);
    // Backend data is read on the backend strand. The commands are filled there by reference and
    // sent from the test thread once OnBackend has returned.
    ASSERT_TRUE(OnBackend(link,
                          [&]
                          {
                              const auto& data = computer->GetBackendData();
                              computerChange.AddParamValue(18, kComputer);
                              AddBytes(computerChange, 35, data.GetEncryptedPassword());
                              AddBytes(computerChange, 36, data.GetEncryptedNote());
                              contactChange.AddParamValue(18, kContact);
                              AddBytes(contactChange, 36, contact->GetBackendData().GetEncryptedNote());
                          }));
    ASSERT_TRUE(SendAndWait(link, computerChange)) << link.session.Diagnostics();
    ASSERT_TRUE(SendAndWait(link, contactChange)) << link.session.Diagnostics();

    DeviceServiceRecord opened;
    // Both changes produce an event of the same name, so the predicate picks the one for the
    // computer by its buddy id.
    ASSERT_TRUE(link.WaitEvent("pl_change_buddy", &opened,
                               [](const DeviceServiceRecord& r) { return r.json["buddy"].Int() == kComputer; }));
    EXPECT_EQ(opened.json["group"].Int(), kGroupB);
    // The flag shows that the blob opened under the key the server holds for B, and the text
    // comparison shows that re-sealing left the content unchanged.
    EXPECT_TRUE(opened.json["password_opened"].Bool());
    EXPECT_EQ(opened.json["password"].Str(), qxstd::ToUtf8(kPassword));
    EXPECT_TRUE(opened.json["note_opened"].Bool());
    EXPECT_EQ(opened.json["note"].Str(), qxstd::ToUtf8(kNote));
    ASSERT_TRUE(link.WaitEvent("pl_change_buddy", &opened,
                               [](const DeviceServiceRecord& r) { return r.json["buddy"].Int() == kContact; }));
    EXPECT_EQ(opened.json["group"].Int(), kGroupB);
    EXPECT_TRUE(opened.json["note_opened"].Bool());
    EXPECT_EQ(opened.json["note"].Str(), qxstd::ToUtf8(kContactNote));

    EXPECT_TRUE(link.LogHoldsNoSecret({kPassword, kNote, kContactNote}));
    computer->Dispose(qxpartnerlist::Detail::DisposeReasonRefreshed);
    qxversion::Detail::ResetFlavour();
}
