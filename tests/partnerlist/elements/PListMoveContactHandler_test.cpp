/*
 * Exercises the move of a contact to another group, where the note is the one secret to re-seal.
 * MakeContact builds the bundle and a contact in group A, StartMove runs the backend half of the
 * move, and bundle->RunAll completes the GUI half. The tests look at the backend and GUI copies
 * between and after those steps, and read the order of the caller's callback and the contact's
 * changed slot from the shared events list. MakeContact has to run first, since StartMove uses the
 * bundle it creates.
 */
#include "partnerlist/elements/PListMoveContactHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "MoveTestSupport.h"
#include "partnerlist/elements/PListContact.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PListTestBundle.h"

namespace
{

using qxmovetest::kGroupA;
using qxmovetest::kGroupB;
using qxmovetest::kGroupWithoutKey;
using qxmovetest::ToVector;
using qxpartnerlist::IPListContact;
using qxpartnerlist::PListAccountID;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListContactMovedSignalArgs;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::Detail::PListContact;
using qxpartnerlist::Detail::PListContactData;
using qxpartnerlist::Detail::PListMoveContactHandler;

const std::wstring kMoveNote = L"met at the fair, call after 6";

class MoveContactTest : public ::testing::Test
{
protected:
    qxtestlog::LogCapture log;
    std::unique_ptr<qxpltest::PListTestBundle> bundle;
    std::vector<std::string> events;

    // A contact of group A whose note is sealed with A's key (plain bytes
    // when there is no key ring to seal with).
    boost::shared_ptr<PListContact> MakeContact(bool withKeyRing)
    {
        // Building a new bundle per call gives a looping test a key ring of its own for each case,
        // or none when withKeyRing is false.
        bundle = std::make_unique<qxpltest::PListTestBundle>(withKeyRing);
        // These two plain bytes stay in place when there is no ring, so the contact still has a
        // non-empty note whose loss the move can show.
        qxhelper::ByteArrayTuple note = qxhelper::CreateByteArrayTupleCopy("nt", 2);
        if (withKeyRing)
        {
            const auto& ring = bundle->data->encryption;
            ring->CreateGroupKey(kGroupA);
            ring->CreateGroupKey(kGroupB);
            note = ring->EncryptStringWithGroupKey(kGroupA, kMoveNote);
        }
        const PListContactData data(1, 0, 0, 0, PListContactID(8), PListAccountID(900), L"Ann", L"", L"", 0, {}, note,
                                    PListGroupID(kGroupA), false, "", {});
        auto contact = boost::make_shared<PListContact>(bundle->dependency, data);
        // The slot captures the fixture and not the contact, so the contact does not keep itself
        // alive through its own signal.
        contact->RegisterContactChangedSlot([this](boost::shared_ptr<IPListContact>) { events.push_back("changed"); });
        return contact;
    }

    // Queues the move on the backend dispatcher and drains that queue before returning, which
    // leaves the GUI copy in its old group until the test calls bundle->RunAll.
    void StartMove(const boost::shared_ptr<PListContact>& contact, std::uint32_t target)
    {
        const auto handler = boost::make_shared<PListMoveContactHandler>(bundle->dependency);
        bundle->backend->Post(
            [this, handler, contact, target]
            {
                handler->MoveContact(contact, PListGroupID(target),
                                     [this, contact](const PListContactMovedSignalArgs& args)
                                     {
                                         EXPECT_EQ(args.GetContact(), contact->GetContact());
                                         // Checked inside the callback because the order matters:
                                         // the contact must already be in the new group when the
                                         // caller is told.
                                         EXPECT_EQ(contact->GetGroupID(), args.GetNewGroupID());
                                         events.push_back("moved " + std::to_string(args.GetOldGroupID().GetValue()) +
                                                          " -> " + std::to_string(args.GetNewGroupID().GetValue()));
                                     });
            });
        bundle->backend->RunAll();
    }
};

TEST_F(MoveContactTest, TheNoteIsSealedForTheTargetGroupInBothCopiesThenTheCallerHearsOfTheMove)
{
    const auto contact = MakeContact(true);
    StartMove(contact, kGroupB);
    const PListContactData& backend = contact->GetBackendData();
    EXPECT_EQ(backend.GetGroupID(), PListGroupID(kGroupB));
    EXPECT_EQ(contact->GetGuiData().GetGroupID(), PListGroupID(kGroupA));
    // The backend copy has changed by now, yet neither the caller nor the changed slot may hear of
    // it before the GUI copy follows.
    EXPECT_TRUE(events.empty());
    // Opens the note with nothing but group B's exported key, so a note still sealed for group A
    // would fail here.
    EXPECT_EQ(qxgrouptest::OpenWithBlob(bundle->data->encryption->ExportGroupKey(kGroupB), kGroupB,
                                        backend.GetEncryptedNote()),
              kMoveNote);

    bundle->RunAll();
    EXPECT_EQ(contact->GetGuiData().GetGroupID(), PListGroupID(kGroupB));
    // Both copies must share the same sealed bytes; equal text after opening would not show that.
    EXPECT_EQ(ToVector(contact->GetGuiData().GetEncryptedNote()), ToVector(backend.GetEncryptedNote()));
    EXPECT_EQ(contact->GetNote(), kMoveNote);
    // The caller's callback comes first and the changed slot second, one time each.
    EXPECT_EQ(events, (std::vector<std::string>{"moved 31 -> 2147483650", "changed"}));
    EXPECT_TRUE(bundle->sender->sent.empty());
    qxmovetest::ExpectNoTextLogged(log, {kMoveNote});
}

TEST_F(MoveContactTest, ANoteThatCannotBeSealedForTheTargetIsMovedEmpty)
{
    struct Case
    {
        const char* name;
        bool withKeyRing;
        // One text is enough per case, as a contact has a single secret: the missing target key is
        // reported from MoveContact, the missing ring from EncryptNote.
        const char* line;
    };
    const Case cases[] = {
        {"no key for the target group", true, "PListMoveContactHandler::MoveContact: Encryption failed. exception: "},
        {"no key ring", false, "PListMoveContactHandler::EncryptNote: Could not encrypt Group data"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        events.clear();
        const auto contact = MakeContact(c.withKeyRing);
        log.Mark();
        StartMove(contact, kGroupWithoutKey);
        bundle->RunAll();

        for (const PListContactData* data : {&contact->GetBackendData(), &contact->GetGuiData()})
        {
            EXPECT_EQ(data->GetGroupID(), PListGroupID(kGroupWithoutKey));
            // A length of 0 in both copies: the note is neither left sealed for group 31 nor kept
            // as the plain bytes "nt".
            EXPECT_EQ(std::get<0>(data->GetEncryptedNote()), 0u);
        }
        // The same two events as after a successful move, so a failed sealing neither stops the
        // move nor changes what listeners see.
        EXPECT_EQ(events, (std::vector<std::string>{"moved 31 -> 33", "changed"}));
        EXPECT_EQ(log.Count(c.line), 1u) << log.Since();
        qxmovetest::ExpectNoTextLogged(log, {kMoveNote});
    }
}

} // namespace
