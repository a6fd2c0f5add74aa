// The management-information request: what goes to the provider, and how the
// answer's list becomes records, checked against lists that the python peer
// of this folder writes.
#include <gtest/gtest.h>

#include <sstream>

#include <boost/make_shared.hpp>

#include "foundation/commands/ErrorCategories.h"
#include "partnerlist/commands/manageddevice/RequestManagementInfosCommand.h"
#include "tests/partnerlist/commands/manageddevice/CommandTestSupport.h"
#include "tests/support/Hex.h"
#include "tests/support/LogCapture.h"

using qxmdtest::Outcomes;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::Detail::RequestManagementInfosCommand;
using ManagementInfo = qxhelper::ManagedDeviceCommands::ManagementInfo;
using Infos = std::vector<ManagementInfo>;

namespace
{
// Runs the command against the bundle's sender. The completion counts results and errors in
// outcomes and puts each delivered list into lists, but only once RunAll has worked through the
// queues.
class ManagementInfosTest : public ::testing::Test
{
protected:
    // Starts a full-list request and answers it.
    void RequestAndAnswer(const boost::system::error_code& error, const qxhelper::BCommand& answer)
    {
        // No local pointer keeps the command, so it has to live on through its own pending request
        // until the answer comes.
        boost::make_shared<RequestManagementInfosCommand>(bundle.dependency, bundle.Completion<Infos>(outcomes, &lists))
            ->Start();
        // Exactly one request may be with the sender, so a test that calls this more than once
        // must clear the sender in between.
        ASSERT_EQ(bundle.sender->ToProvider().size(), 1u);
        bundle.sender->ToProvider()[0].callback(error, answer);
        bundle.RunAll();
    }

    // Unlike the shared form, an empty list here still sends the parameter.
    static qxhelper::BCommand ListAnswer(const qxhelper::ByteArrayTuple& list, bool withList = true)
    {
        return qxmdtest::ListAnswer(list, withList);
    }

    void ExpectOneError(std::int32_t id, std::int32_t category, const std::wstring& message)
    {
        qxmdtest::ExpectOneError(outcomes, id, category, message);
    }

    Outcomes outcomes;
    // One element for each list delivered. An empty list that arrived gives size 1, whereas no
    // delivery at all gives size 0.
    std::vector<Infos> lists;
    qxmdtest::CommandBundle bundle;
};

// Parameter 1 is the mode: 1 asks for the full list and has no parameter 2, while 2 asks for a
// single device and names it in parameter 2. Type, class and target are the same for both.
TEST_F(ManagementInfosTest, TheRequestNamesTheModeAndTheDevice)
{
    boost::make_shared<RequestManagementInfosCommand>(bundle.dependency, bundle.Completion<Infos>(outcomes))->Start();
    boost::make_shared<RequestManagementInfosCommand>(bundle.dependency, PListComputerID(0x4242),
                                                      bundle.Completion<Infos>(outcomes))
        ->Start();
    ASSERT_EQ(bundle.sender->ToProvider().size(), 2u);
    for (const auto& sent : bundle.sender->ToProvider())
    {
        EXPECT_EQ(sent.target, 7u);
        EXPECT_FALSE(sent.withUuid);
        EXPECT_EQ(sent.command.GetCommandType(), 8);
        EXPECT_EQ(sent.command.GetCommandClass(), 14);
    }
    const auto full = bundle.sender->ToProvider()[0].command;
    EXPECT_EQ(qxmdtest::U32(full, 1), 1u);
    EXPECT_FALSE(full.HasParam(2));
    const auto one = bundle.sender->ToProvider()[1].command;
    EXPECT_EQ(qxmdtest::U32(one, 1), 2u);
    EXPECT_EQ(qxmdtest::U32(one, 2), 0x4242u);
    bundle.RunAll();
    // Both requests are still unanswered, so running the queues must not complete either of them.
    EXPECT_EQ(outcomes.Count(), 0);
}

// Lists of 0 to 12 entries: full ones (104 bytes each), entries lacking
// values or the management id, of any command type; every record holds what
// the writer put in, in the writer's order.
TEST_F(ManagementInfosTest, PythonWrittenListsConvertExactly)
{
    // The peer prints a head line for each list, holding the word list, the bytes in hex and the
    // number of entries. One line for each entry follows, with the management id and then nine
    // values.
    const auto lines = qxmdtest::RunPeer("lists 20261217 12");
    std::size_t at = 0;
    int checked = 0;
    while (at < lines.size())
    {
        std::istringstream head(lines[at++]);
        std::string word, hex;
        std::size_t count = 0;
        head >> word >> hex >> count;
        ASSERT_EQ(word, "list");
        SCOPED_TRACE(hex.substr(0, 80));
        outcomes = Outcomes();
        lists.clear();
        bundle.sender->Clear();
        // The peer writes a dash for a list without bytes, since an empty word could not be read
        // back from the line.
        RequestAndAnswer({}, ListAnswer(qxmdtest::Unhex(hex == "-" ? "" : hex)));
        ASSERT_EQ(outcomes.results, 1);
        ASSERT_EQ(lists.size(), 1u);
        ASSERT_EQ(lists[0].size(), count);
        for (std::size_t i = 0; i < count; ++i, ++at)
        {
            // If the peer's output ends too early, at() throws and the test fails instead of
            // reading past the end.
            std::istringstream entry(lines.at(at));
            std::string mid;
            entry >> mid;
            const auto id = lists[0][i].GetManagementId();
            EXPECT_EQ(qxpeers::BytesToHex(id.data, id.size()), mid) << "entry " << i;
            // The numbers begin at 2 because parameter 1 is the management id, compared above.
            for (int n = 2; n <= 10; ++n)
            {
                std::uint32_t value = 0;
                entry >> value;
                EXPECT_EQ(lists[0][i].GetValue(n), value) << "entry " << i << " value " << n;
            }
        }
        ++checked;
    }
    // Sizes 0 to 12 make 13 lists. The count also catches a peer that printed nothing, for which
    // the loop above would pass without checking anything.
    EXPECT_EQ(checked, 13);
}

TEST_F(ManagementInfosTest, AnAnswerWithoutListIsAnEmptyList)
{
    // The answer is of the right kind but lacks the list parameter. That counts as a success with
    // one empty list, not as an error.
    RequestAndAnswer({}, ListAnswer({}, false));
    ASSERT_EQ(outcomes.results, 1);
    EXPECT_TRUE(lists.at(0).empty());
}

// Any fault anywhere in the list refuses it whole: no partial list.
TEST_F(ManagementInfosTest, AMalformedListIsRefusedWhole)
{
    // One good 104-byte entry (as the peer writes it), then the faults.
    const std::string good = "68000000000a0110000000" + std::string(32, 'a') +
                             "020400000001000000030400000002000000040400000003000000050400000004000000060400000005"
                             "000000070400000006000000080400000007000000090400000008000000"
                             "0a0400000009000000";
    // Four bytes of length, 68000000 or 104 with the low byte first, and 104 bytes of entry: 2 of
    // head, 21 for the 16-byte id with its number and length, and nine values of 9 bytes each.
    // That makes 108 bytes, or 216 hex digits.
    ASSERT_EQ(good.size(), 2u * 108);
    struct Case
    {
        const char* name;
        std::string hex;
    };
    // The overrun announces c8, that is 200 bytes, with only 7 following; the cut length has 2 of
    // its 4 bytes; the empty entry announces 0. These three come after a good entry, which must
    // not be delivered either.
    for (const Case& c : {Case{"overrun", good + "c8000000" + "00020104000000"}, Case{"cut length", good + "1000"},
                          Case{"not a command", "0300000000ff05"}, Case{"empty entry", good + "00000000"}})
    {
        SCOPED_TRACE(c.name);
        qxtestlog::LogCapture capture;
        outcomes = Outcomes();
        lists.clear();
        bundle.sender->Clear();
        RequestAndAnswer({}, ListAnswer(qxmdtest::Unhex(c.hex)));
        ExpectOneError(8, 1, L"Invalid list received.");
        EXPECT_TRUE(lists.empty());
        EXPECT_TRUE(capture.Contains("RequestManagementInfosCommand::ListReceived: invalid list received"));
    }
    // The good entry alone is fine.
    outcomes = Outcomes();
    bundle.sender->Clear();
    RequestAndAnswer({}, ListAnswer(qxmdtest::Unhex(good)));
    ASSERT_EQ(outcomes.results, 1);
    EXPECT_EQ(lists.back().size(), 1u);
    // In the good entry each value is one less than its parameter number, so parameter 10 holds 9.
    EXPECT_EQ(lists.back()[0].GetValue(10), 9u);
}

TEST_F(ManagementInfosTest, AnAnswerOfAnotherKindIsUnexpected)
{
    // The first has the request's class 14 but another type; the second differs in class as well.
    for (const auto& answer : {qxhelper::BCommand(25, 14, nullptr), qxhelper::BCommand(9, 3, nullptr)})
    {
        qxtestlog::LogCapture capture;
        outcomes = Outcomes();
        bundle.sender->Clear();
        RequestAndAnswer({}, answer);
        ExpectOneError(8, 1, L"Unexpected command.");
        // The log line names the request it belongs to: the full list is mode 1, and with no
        // device given the buddy is 0.
        EXPECT_TRUE(capture.Contains("FullList: 1, BuddyID: 0, Unexpected payload: "));
    }
}

TEST_F(ManagementInfosTest, AnErrorIsConverted)
{
    qxtestlog::LogCapture capture;
    // The answer beside the error is an empty command. The error has to decide first, or this
    // would end as an unexpected command.
    RequestAndAnswer(qxhelper::DeviceManagement::make_error_code(3), qxhelper::BCommand());
    ExpectOneError(3, 3, L"ManagedDevice: Permission denied");
    EXPECT_TRUE(capture.Contains("RequestManagementInfosCommand::ListReceived(): FullList: 1, BuddyID: 0, Error: "
                                 "ManagedDevice: Permission denied"));
}

TEST_F(ManagementInfosTest, AGoneCallerHearsNothing)
{
    boost::make_shared<RequestManagementInfosCommand>(bundle.dependency, bundle.Completion<Infos>(outcomes))->Start();
    // The completion is tied to this caller. It goes away between request and answer, and the
    // answer itself is valid, so the silence can only come from the missing caller.
    bundle.caller.reset();
    bundle.sender->ToProvider().at(0).callback({}, ListAnswer({}, false));
    bundle.RunAll();
    EXPECT_EQ(outcomes.Count(), 0);
}
} // namespace
