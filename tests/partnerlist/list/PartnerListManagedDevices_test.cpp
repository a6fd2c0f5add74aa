// The managed-device step at the end of every load: one request for the
// account's management information, only the newest answer applied, each
// computer told whether a record came for it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "ListWireSupport.h"
#include "foundation/commands/BCommand.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PartnerListFixture.h"
#include "partnerlist/list/PartnerListLoader.h"

namespace
{

using qxlisttest::ListWriter;
using qxpartnerlist::PListComputerID;

// The management-information answer (class 14, type 9) listing records for
// the given computers: each entry a u32 length and the serialized record.
qxhelper::BCommand InfoAnswer(const std::vector<std::uint32_t>& computers)
{
    std::vector<std::uint8_t> list;
    for (const std::uint32_t computer : computers)
    {
        qxhelper::BCommand record(0);
        boost::uuids::uuid id = boost::uuids::nil_uuid();
        // The first byte makes the record ids differ between computers, and the 1 in the last byte
        // keeps the id from being nil whatever the computer number is.
        id.data[0] = static_cast<std::uint8_t>(computer);
        id.data[15] = 1;
        record.AddParamUUID(1, id);
        // Parameter 2 carries the computer id, the value by which the list finds the computer a
        // record belongs to. The tests pass 99 here to get a record for a computer the list does
        // not hold.
        record.AddParamValue(2, computer);
        record.AddParamValue(3, std::uint32_t(7));
        const qxhelper::ByteArrayTuple bytes = record.Serialize();
        const std::uint64_t size = std::get<0>(bytes);
        // Writes the length as four bytes, lowest first: a record of 300 bytes starts with 44, 1,
        // 0, 0, since 300 = 1 * 256 + 44.
        for (int shift = 0; shift < 32; shift += 8)
            list.push_back(static_cast<std::uint8_t>(size >> shift));
        list.insert(list.end(), std::get<1>(bytes).get(), std::get<1>(bytes).get() + size);
    }
    qxhelper::BCommand answer(9);
    answer.SetCommandClass(14);
    answer.AddParam(2, list.data(), list.size());
    return answer;
}

class PartnerListManagedDevicesTest : public ::testing::Test
{
protected:
    qxtestlog::LogCapture log;
    qxpltest::PartnerListFixture f;
    // Made once per test, so a second push of the list brings group 5 with the same key as the
    // first.
    const qxhelper::ByteArrayTuple key5 = qxpltest::MakeKeyRing()->CreateWrappedKey();

    void SetUp() override { qxversion::SetFlavour(29); }
    void TearDown() override { qxversion::Detail::ResetFlavour(); }

    ListWriter ThreeComputers() const
    {
        ListWriter list;
        list.Group(5, L"A", key5).Computer(1, 111111111, 5, L"one").Computer(2, 222222222, 5, L"two").Computer(
            3, 333333333, 5, L"three");
        return list;
    }
    // Delivers the list as a type 8 command and runs the queued work. When it returns, the load is
    // done and its management request, if there is one, is in the sender's record.
    void Push(const ListWriter& list)
    {
        f.list->ReceivedBuddyList(boost::make_shared<qxhelper::BCommand>(list.Command(8)));
        f.RunAll();
    }
    // The full-list requests sent so far (type 8, mode 1, to provider 7).
    std::vector<qxpltest::FakePListCommandSender::Provider> FullListRequests() const
    {
        std::vector<qxpltest::FakePListCommandSender::Provider> found;
        for (const auto& sent : f.sender->provider)
        {
            // The value counts only when the first half of the returned pair is non-zero, so a
            // command without a usable mode is skipped. Requests of earlier pushes stay in the
            // result, oldest first.
            const auto mode = sent.command.GetParamValue<std::uint32_t>(1);
            if (sent.providerId == 7 && sent.command.GetCommandType() == 8 && mode.first != 0 && mode.second == 1)
                found.push_back(sent);
        }
        return found;
    }
    // The request is passed as a record holding its callback, so a test can answer requests late
    // or after a newer one was sent.
    void Answer(const qxpltest::FakePListCommandSender::Provider& request, const qxhelper::BCommand& answer)
    {
        request.callback(boost::system::error_code(), answer);
        f.RunAll();
    }
    // Reads computers 1 to 3 from the backend maps. In the results, 1 means no answer was applied
    // yet, 2 that an answer had no record for the computer, and 3 that it had one.
    std::vector<std::uint32_t> States() const
    {
        std::vector<std::uint32_t> states;
        for (std::uint32_t id = 1; id <= 3; ++id)
            states.push_back(f.list->GetBackendMaps()
                                 .computers->GetComputer(PListComputerID(id))
                                 ->GetBackendData()
                                 .GetManagedDeviceState());
        return states;
    }
};

TEST_F(PartnerListManagedDevicesTest, OfTwoReloadsOnlyTheNewerAnswerApplies)
{
    Push(ThreeComputers());
    Push(ThreeComputers());
    const auto requests = FullListRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(f.list->GetLoader()->GetManagedDeviceRequestCounter(), 2u);

    Answer(requests[0], InfoAnswer({1}));
    // The older answer names computer 1. Had it been applied, the states would read 3, 2, 2; they
    // stay at 1 because a newer request is already on its way.
    EXPECT_EQ(States(), (std::vector<std::uint32_t>{1, 1, 1}));

    Answer(requests[1], InfoAnswer({2}));
    EXPECT_EQ(States(), (std::vector<std::uint32_t>{2, 3, 2}));
}

// An answer without records is still an answer: the states move from 1 to 2, whereas a failed
// request leaves them at 1.
TEST_F(PartnerListManagedDevicesTest, AnEmptyAnswerMeansNoComputerIsManaged)
{
    Push(ThreeComputers());
    const auto requests = FullListRequests();
    ASSERT_EQ(requests.size(), 1u);
    Answer(requests[0], InfoAnswer({}));
    EXPECT_EQ(States(), (std::vector<std::uint32_t>{2, 2, 2}));
}

TEST_F(PartnerListManagedDevicesTest, UnknownAndRepeatedIdsAreLoggedAndTheRestApplied)
{
    Push(ThreeComputers());
    const auto requests = FullListRequests();
    ASSERT_EQ(requests.size(), 1u);
    log.Mark();
    Answer(requests[0], InfoAnswer({3, 99, 3, 1}));
    EXPECT_EQ(States(), (std::vector<std::uint32_t>{3, 2, 3}));
    EXPECT_EQ(log.Count("PartnerList::InitAllManagedDevices: Got BuddyID that is not known as machine 99"), 1u);
    // The second record for computer 3 is logged with the same text as an unknown id, although the
    // first one was applied. Records after it still count, so computer 1 ends in state 3.
    EXPECT_EQ(log.Count("PartnerList::InitAllManagedDevices: Got BuddyID that is not known as machine 3"), 1u);
}

TEST_F(PartnerListManagedDevicesTest, AComputerMissingFromTheNewestAnswerIsNoLongerManaged)
{
    Push(ThreeComputers());
    Answer(FullListRequests().at(0), InfoAnswer({1, 2}));
    EXPECT_EQ(States(), (std::vector<std::uint32_t>{3, 3, 2}));
    Push(ThreeComputers());
    // Index 1 is the request of the second push, as the first one stays in the record. Computer 1,
    // in state 3 until now, falls back to 2 because the new answer leaves it out.
    Answer(FullListRequests().at(1), InfoAnswer({2}));
    EXPECT_EQ(States(), (std::vector<std::uint32_t>{2, 3, 2}));
}

TEST_F(PartnerListManagedDevicesTest, AFailedRequestLeavesEveryComputerAsItWas)
{
    Push(ThreeComputers());
    const auto request = FullListRequests().at(0);
    request.callback(boost::system::errc::make_error_code(boost::system::errc::timed_out), qxhelper::BCommand());
    f.RunAll();
    EXPECT_EQ(States(), (std::vector<std::uint32_t>{1, 1, 1}));
}

TEST_F(PartnerListManagedDevicesTest, AnAnswerForADisposedListIsDropped)
{
    Push(ThreeComputers());
    const auto request = FullListRequests().at(0);
    f.list->Dispose();
    // The empty answer is a telling choice: if the disposed list still applied it, the states
    // would become 2, 2, 2.
    Answer(request, InfoAnswer({}));
    EXPECT_EQ(States(), (std::vector<std::uint32_t>{1, 1, 1}));
}

TEST(PartnerListManagedDevicesOff, NoRequestWithoutDeviceManagement)
{
    // The flavour is the one the other tests get their requests with, so the missing request here
    // comes from the option alone. It is reset by hand at the end because a plain TEST has no
    // TearDown.
    qxversion::SetFlavour(29);
    qxpltest::PartnerListFixtureOptions options;
    options.deviceManagement = false;
    qxpltest::PartnerListFixture f(options);
    ListWriter list;
    list.Group(5, L"A", qxpltest::MakeKeyRing()->CreateWrappedKey()).Computer(1, 111111111, 5, L"one");
    f.list->ReceivedBuddyList(boost::make_shared<qxhelper::BCommand>(list.Command(8)));
    f.RunAll();
    EXPECT_TRUE(f.sender->provider.empty());
    EXPECT_EQ(f.list->GetLoader()->GetManagedDeviceRequestCounter(), 0u);
    qxversion::Detail::ResetFlavour();
}

TEST(PartnerListManagedDevicesOff, CalledInAFlavourWithoutDeviceManagerItOnlyLogs)
{
    qxtestlog::LogCapture log;
    qxpltest::PartnerListFixture f;
    // The flavour changes after the list was built, and the step is called directly. This reaches
    // the check inside the step itself, which has to log and send nothing.
    qxversion::SetFlavour(2);
    f.list->GetLoader()->InitAllManagedDevices(1);
    f.RunAll();
    EXPECT_TRUE(f.sender->provider.empty());
    EXPECT_TRUE(log.Contains("PartnerList::InitAllManagedDevices(): DeviceManager not found"));
    qxversion::Detail::ResetFlavour();
}

} // namespace
