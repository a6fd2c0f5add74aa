/*
 * Exercises the move of a computer to another group: its password and note are re-sealed for the
 * target, the backend copy changes first, the GUI copy follows, and the caller and the computer's
 * changed slot then hear of it. A test builds its computer with MakeComputer, which also creates
 * the bundle with the dispatchers, so that call has to come before StartMove. StartMove drains the
 * backend dispatcher, and bundle->RunAll afterwards lets the GUI side finish. Both the caller's
 * callback and the changed slot append to the shared events list, so one comparison checks their
 * content and their order.
 */
#include "partnerlist/elements/PListMoveComputerHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>

#include "MoveTestSupport.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/elements/PListComputer.h"
#include "tests/support/FakeManagedDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PListTestBundle.h"

namespace
{

using qxmovetest::kGroupA;
using qxmovetest::kGroupB;
using qxmovetest::kGroupWithoutKey;
using qxmovetest::ToVector;
using qxpartnerlist::IPListComputer;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListComputerMovedSignalArgs;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMarrockID;
using qxpartnerlist::Detail::MoveReason;
using qxpartnerlist::Detail::MoveReasonOwnMove;
using qxpartnerlist::Detail::MoveReasonPushed;
using qxpartnerlist::Detail::PListComputer;
using qxpartnerlist::Detail::PListComputerData;
using qxpartnerlist::Detail::PListComputerDependecy;
using qxpartnerlist::Detail::PListMoveComputerHandler;

const std::wstring kPassword = L"hunter2 p\u00e4ss";
const std::wstring kNote = L"rack 4, second shelf";

class MoveComputerTest : public ::testing::Test
{
protected:
    qxtestlog::LogCapture log;
    std::unique_ptr<qxpltest::PListTestBundle> bundle;
    std::vector<std::string> events;

    // The flavour is set through a free function and outlasts the fixture object, so TearDown
    // resets it to keep it from reaching later tests.
    void SetUp() override { qxversion::SetFlavour(29); }
    void TearDown() override { qxversion::Detail::ResetFlavour(); }

    // A computer of group A whose password and note are sealed with A's key
    // (or are plain bytes when there is no key ring to seal with).
    boost::shared_ptr<PListComputer> MakeComputer(bool withKeyRing,
                                                  const boost::shared_ptr<qxpltest::FakeManagedDevice>& device = {})
    {
        // Replaces the bundle of an earlier call, so a test that loops over cases does not carry
        // queued work or group keys from one case into the next.
        bundle = std::make_unique<qxpltest::PListTestBundle>(withKeyRing);
        qxhelper::ByteArrayTuple password = qxhelper::CreateByteArrayTupleCopy("pw", 2);
        qxhelper::ByteArrayTuple note = qxhelper::CreateByteArrayTupleCopy("nt", 2);
        if (withKeyRing)
        {
            const auto& ring = bundle->data->encryption;
            // Setup creates keys for A and B but none for kGroupWithoutKey, which is what makes
            // sealing fail in a move to that group.
            ring->CreateGroupKey(kGroupA);
            ring->CreateGroupKey(kGroupB);
            password = ring->EncryptStringWithGroupKey(kGroupA, kPassword);
            note = ring->EncryptStringWithGroupKey(kGroupA, kNote);
        }
        PListComputerData data(PListComputerID(5), PListMarrockID(123456789), PListGroupID(kGroupA), L"desk", {}, {},
                               password, note, 2, 0, 0, true, {});
        if (device)
            data.SetManagedDevice(device);
        auto computer = PListComputer::Create(boost::make_shared<PListComputerDependecy>(
                                                  bundle->dependency, boost::make_shared<qxmovetest::NullRouter>()),
                                              data);
        // An indeterminate tribool tests false, and so does its negation, so the inner condition
        // falls through to "changed unknown" for that third state alone.
        computer->RegisterComputerChangedSlot(
            [this](const boost::shared_ptr<IPListComputer>&, boost::logic::tribool flag)
            { events.push_back(flag ? "changed true" : (!flag ? "changed false" : "changed unknown")); });
        return computer;
    }

    // Starts the move on the backend dispatcher, as the partner list does,
    // and runs only that side.
    void StartMove(const boost::shared_ptr<PListComputer>& computer, std::uint32_t target, MoveReason reason,
                   boost::optional<unsigned int> newOwner = boost::none)
    {
        // The posted lambda holds its own reference to the handler, so the handler lives at least
        // until the backend dispatcher has run the move.
        const auto handler = boost::make_shared<PListMoveComputerHandler>(bundle->dependency);
        bundle->backend->Post(
            [this, handler, computer, target, reason, newOwner]
            {
                handler->MoveComputer(computer, PListGroupID(target), reason, newOwner,
                                      [this, computer](const PListComputerMovedSignalArgs& args)
                                      {
                                          EXPECT_EQ(args.GetComputer(), computer->GetComputer());
                                          // The caller already sees the computer in its new group.
                                          EXPECT_EQ(computer->GetGroupID(), args.GetNewGroupID());
                                          // The old group has to come from the signal arguments,
                                          // because the computer itself already reports the new
                                          // one at this point.
                                          events.push_back("moved " + std::to_string(args.GetOldGroupID().GetValue()) +
                                                           " -> " + std::to_string(args.GetNewGroupID().GetValue()));
                                      });
            });
        bundle->backend->RunAll();
    }

    // The text another key ring of the account opens `sealed` to, given only
    // group B's key blob.
    std::wstring OpenWithGroupB(const qxhelper::ByteArrayTuple& sealed)
    {
        // The bundle's own ring holds A's key as well; opening with B's blob alone shows that the
        // sealed text no longer depends on A's key.
        return qxgrouptest::OpenWithBlob(bundle->data->encryption->ExportGroupKey(kGroupB), kGroupB, sealed);
    }
};

TEST_F(MoveComputerTest, SecretsAreSealedForTheTargetGroupInBothCopiesThenTheCallerHearsOfTheMove)
{
    const auto computer = MakeComputer(true);

    StartMove(computer, kGroupB, MoveReasonPushed);
    // The backend copy moved on the backend dispatcher; the GUI copy waits
    // for the GUI dispatcher.
    const PListComputerData& backend = computer->GetBackendData();
    EXPECT_EQ(backend.GetGroupID(), PListGroupID(kGroupB));
    EXPECT_EQ(computer->GetGuiData().GetGroupID(), PListGroupID(kGroupA));
    // Even the caller's callback is still pending: it arrives with the GUI step, not with the
    // backend change.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(OpenWithGroupB(backend.GetEncryptedPassword()), kPassword);
    EXPECT_EQ(OpenWithGroupB(backend.GetEncryptedNote()), kNote);
    EXPECT_EQ(computer->GetBackendPassword(), kPassword);

    bundle->RunAll();
    const PListComputerData& gui = computer->GetGuiData();
    EXPECT_EQ(gui.GetGroupID(), PListGroupID(kGroupB));
    // Compares the sealed bytes rather than the opened text, so the GUI copy must hold the very
    // ciphertext that the backend step produced.
    EXPECT_EQ(ToVector(gui.GetEncryptedPassword()), ToVector(backend.GetEncryptedPassword()));
    EXPECT_EQ(ToVector(gui.GetEncryptedNote()), ToVector(backend.GetEncryptedNote()));
    EXPECT_EQ(computer->GetPassword(), kPassword);
    EXPECT_EQ(computer->GetNote(), kNote);
    // The move is reported before the change, and both come once. Group B's id, 2147483650, lies
    // above the signed 32-bit maximum of 2147483647, so an id squeezed through a signed int would
    // show up here as a negative number.
    EXPECT_EQ(events, (std::vector<std::string>{"moved 31 -> 2147483650", "changed false"}));
    EXPECT_TRUE(bundle->sender->sent.empty());
    qxmovetest::ExpectNoTextLogged(log, {kPassword, kNote});
}

// B2 kept: a secret that cannot be sealed for the target group is moved
// empty; the move itself completes.
TEST_F(MoveComputerTest, SecretsThatCannotBeSealedForTheTargetAreMovedEmpty)
{
    struct Case
    {
        const char* name;
        bool withKeyRing;
        // Pairs of a log text and how often it must appear. With a key ring but no target key,
        // password and note fail with the same text, hence one entry with count 2; without a ring
        // they log different texts, hence two entries with count 1.
        std::vector<std::pair<std::string, std::size_t>> lines;
    };
    const Case cases[] = {
        {"no key for the target group",
         true,
         {{"PListMoveComputeHandler::MoveComputer: Encryption failed. exception: ", 2}}},
        {"no key ring",
         false,
         {{"PListMoveComputerHandler::EncryptPassword: Could not decrypt data", 1},
          {"PListMoveComputerHandler::EncryptNote: Could not decrypt data", 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fixture lives through the whole loop, so events of the previous case would otherwise
        // spoil the comparison below.
        events.clear();
        const auto computer = MakeComputer(c.withKeyRing);
        // Set after MakeComputer and before the move, so the mark separates log lines of the setup
        // from those of the move.
        log.Mark();
        StartMove(computer, kGroupWithoutKey, MoveReasonPushed);
        bundle->RunAll();

        for (const PListComputerData* data : {&computer->GetBackendData(), &computer->GetGuiData()})
        {
            EXPECT_EQ(data->GetGroupID(), PListGroupID(kGroupWithoutKey));
            // The first tuple element is the length. Without a key ring the password started as
            // the two bytes "pw", so 0 here proves that the old bytes were dropped and not carried
            // into the new group.
            EXPECT_EQ(std::get<0>(data->GetEncryptedPassword()), 0u);
            EXPECT_EQ(std::get<0>(data->GetEncryptedNote()), 0u);
        }
        EXPECT_EQ(events, (std::vector<std::string>{"moved 31 -> 33", "changed false"}));
        for (const auto& line : c.lines)
        {
            EXPECT_EQ(log.Count(line.first), line.second) << log.Since();
        }
        qxmovetest::ExpectNoTextLogged(log, {kPassword, kNote});
    }
}

// Only the user's own move into a group of another owner names the new owner
// to the managed device.
TEST_F(MoveComputerTest, TheManagedDeviceHearsTheReasonAndTheNewOwner)
{
    struct Case
    {
        const char* name;
        MoveReason reason;
        boost::optional<unsigned int> newOwner;
    };
    const Case cases[] = {
        {"user's move across owners", MoveReasonOwnMove, 4712u},
        {"user's move within an owner", MoveReasonOwnMove, boost::none},
        {"pushed move", MoveReasonPushed, boost::none},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh device for each case keeps the count of recorded moves at one; a shared device
        // would have three after the last case.
        const auto device = boost::make_shared<qxpltest::FakeManagedDevice>();
        const auto computer = MakeComputer(true, device);
        StartMove(computer, kGroupB, c.reason, c.newOwner);
        bundle->RunAll();

        // ASSERT rather than EXPECT, because the lines below index moves[0] and must not run on an
        // empty vector.
        ASSERT_EQ(device->moves.size(), 1u);
        EXPECT_EQ(device->moves[0].reason, c.reason);
        EXPECT_EQ(device->moves[0].oldGroup, kGroupA);
        EXPECT_EQ(device->moves[0].newGroup, kGroupB);
        // Compares optionals, so for the last two cases the device must receive no owner at all;
        // an owner of 0 would not equal boost::none.
        EXPECT_EQ(device->moves[0].newOwner, c.newOwner);
    }
}

} // namespace
