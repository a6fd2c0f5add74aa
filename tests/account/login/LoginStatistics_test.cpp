/*
 * Runs login measurements against a clock that the tests set by hand and checks the bytes that
 * reach a recording sink. A measurement opens with LoginRequested, collects counts, sizes, times
 * and errors, and ends in one event through PartnerListDisplayed, LoginFailed or Report; Reset and
 * destruction drop it unsent. The bytes are decoded by the protoc program, which has to be found
 * by the shell. Sink and filter are registered through free functions and not handed to the
 * object, so a test that changes the sink must register it again.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "account/login/exchange/LoginStatistics.h"
#include "foundation/statistics/StatisticsSubmission.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using qxguibackend::ErrorCode;
using qxguibackend::Account::LoginStatistics;

namespace
{

// Keeps what was sent in two lists that grow together: sent[i] and bytes[i] belong to the same
// event. Tests read the lists directly, without the lock, once the sending call has returned.
struct StatisticsRecordingSink : qxhelper::IStatisticsSink
{
    void Send(const qxhelper::StatisticsProperties& properties, const qxhelper::ByteArrayTuple& message) override
    {
        std::lock_guard<std::mutex> guard(lock);
        sent.push_back(properties);
        const auto size = std::get<0>(message);
        // The length is passed along because wire data may contain zero bytes. For size 0 the
        // pointer is not used at all, so it may be null.
        bytes.emplace_back(size != 0 ? reinterpret_cast<const char*>(std::get<1>(message).get()) : "", size);
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return bytes.size();
    }
    std::mutex lock;
    std::vector<qxhelper::StatisticsProperties> sent;
    std::vector<std::string> bytes;
};

// Holds nothing back, so an event that does not arrive was not sent by the code under test.
struct StatisticsAllowAll : qxhelper::IStatisticsFilter
{
    bool MaySend(const qxhelper::StatisticsEvent&) override { return true; }
};

// Runs protoc on the bytes; its exit code must be 0. The receiving side's
// view: --decode_raw knows no schema at all, --decode uses the schema the
// tests wrote from the field table.
std::string Protoc(const std::string& arguments, const std::string& wire)
{
    const std::string command = "protoc " + arguments;
    // The wire bytes go in on standard input. Error output is merged into the result so that
    // protoc's complaint appears in the failure text.
    const auto run = qxpeers::RunShell(command, wire, qxpeers::Stderr::WithOutput);
    EXPECT_EQ(0, run.status) << command << "\n" << run.out;
    return run.out;
}

// Shows field numbers in place of names, so it pins the numbering without relying on the tests'
// schema.
std::string StatisticsDecodeRaw(const std::string& wire) { return Protoc("--decode_raw", wire); }

std::string Decode(const std::string& wire)
{
    // An absolute folder, so the working directory does not matter. It is passed as the proto path
    // too, since protoc wants the file to lie under one.
    const std::string folder = std::string(QX_SOURCE_DIR) + "/tests/account/login";
    return Protoc("--decode=loginstatscheck.LoginEvent --proto_path=" + folder + " " + folder +
                      "/login_statistics_event.proto",
                  wire);
}

// Cuts the top-level block that starts with the line "<opening>" out of
// protoc's text and answers it (without its braces); the header of every
// event differs between machines, the rest of the text does not.
std::string TakeBlock(std::string& text, const std::string& opening)
{
    // The rfind limited to position 0 asks whether the text starts with the opening. Otherwise a
    // line break must come before it, so indented lines of the same wording do not match.
    const std::size_t start = text.rfind(opening + "\n", 0) == 0 ? 0 : text.find("\n" + opening + "\n");
    // A missing block gives an empty answer and leaves the text untouched, as does one without its
    // closing brace.
    if (start == std::string::npos)
        return {};
    const std::size_t from = start == 0 ? 0 : start + 1;
    // Inner closing braces are indented, so a brace directly between two line breaks ends the
    // top-level block.
    const std::size_t end = text.find("\n}\n", from);
    if (end == std::string::npos)
        return {};
    // For "core {\n  a: 1\n}\nkind: 0\n" from is 0 and end is 13. The block is the 7 characters
    // from position 7, "  a: 1\n", and erasing 16 characters leaves "kind: 0\n".
    const std::string block = text.substr(from + opening.size() + 1, end + 1 - (from + opening.size() + 1));
    text.erase(from, end + 3 - from);
    return block;
}

// The event that a measurement without any recording sends.
const char* const EmptyEvent = "kind: KIND_ZERO\n"
                               "items {\n  type: GROUPS\n}\n"
                               "items {\n  type: COMPUTERS\n}\n"
                               "items {\n  type: CONTACTS\n}\n"
                               "transferred_bytes: 0\n";

// Gives each test a fresh sink, filter and clock. OnlyEvent reads m_sink, so a test that wants
// another recording sink has to replace the member as well as register it.
class LoginStatisticsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qxhelper::RegisterStatisticsSink(m_sink);
        qxhelper::RegisterStatisticsFilter(m_filter);
    }

    std::unique_ptr<LoginStatistics> Make()
    {
        // The clock refers back to the fixture, so the object must not outlive it; the tests keep
        // it in a local variable.
        return std::make_unique<LoginStatistics>([this] { return m_now.load(); });
    }

    // The only event sent so far, decoded with the tests' schema, its header
    // taken out.
    std::string OnlyEvent()
    {
        // ASSERT macros cannot be used in a function that returns a value, hence the early return,
        // which keeps back() off an empty list.
        EXPECT_EQ(m_sink->Count(), 1u);
        if (m_sink->Count() == 0)
            return {};
        std::string text = Decode(m_sink->bytes.back());
        // The call also does work: it removes the header from the text that is returned.
        EXPECT_FALSE(TakeBlock(text, "core {").empty()) << text;
        return text;
    }

    // Atomic because the statistics may read the clock on a recording thread while the test owns
    // it.
    std::atomic<std::uint32_t> m_now{1000};
    std::shared_ptr<StatisticsRecordingSink> m_sink = std::make_shared<StatisticsRecordingSink>();
    std::shared_ptr<StatisticsAllowAll> m_filter = std::make_shared<StatisticsAllowAll>();
};

} // namespace

TEST_F(LoginStatisticsTest, WholeMeasurementReachesTheSinkAsOneEvent)
{
    // Ends up in the event's header, where the raw check looks for it as field 2.
    qxhelper::SetStatisticsAccountData(1001u, boost::none, boost::none);
    auto stats = Make();
    qxtestlog::LogCapture log;

    // Comes before the login request; the noted token is field 12 at the end.
    stats->Reset(true);
    m_now = 1000;
    stats->LoginRequested();
    // Sync runs from 1200 to 1450, which gives 250. The display time counts from the login
    // request, not from the sync: 2500 - 1000 = 1500.
    m_now = 1200;
    stats->SyncStarted();
    // The Set calls give a value outright, the Add calls sum up: 2 + 3 requested items make 5, and
    // 100 + 20 fetched bytes make 120.
    stats->SetStoredItems(LoginStatistics::ItemGroups, 3);
    stats->SetItemCount(LoginStatistics::ItemGroups, 4);
    stats->AddRequestedItems(LoginStatistics::ItemGroups, 2);
    stats->AddRequestedItems(LoginStatistics::ItemGroups, 3);
    stats->AddFetchedDataSize(LoginStatistics::ItemGroups, 100);
    stats->AddFetchedDataSize(LoginStatistics::ItemGroups, 20);
    stats->AddRoundTrip(LoginStatistics::ItemGroups);
    stats->SetStoredItems(LoginStatistics::ItemComputers, 10);
    stats->SetItemCount(LoginStatistics::ItemComputers, 11);
    stats->AddRequestedItems(LoginStatistics::ItemComputers, 12);
    stats->AddFetchedDataSize(LoginStatistics::ItemComputers, 1000);
    stats->AddRoundTrip(LoginStatistics::ItemComputers);
    stats->AddRoundTrip(LoginStatistics::ItemComputers);
    stats->AddRetry(LoginStatistics::ItemComputers);
    stats->AddOnlineComputersSize(40);
    stats->AddOnlineComputersSize(60);
    stats->AddOnlineContactsSize(5);
    // The first error has no message and the second has one with characters outside ASCII, so the
    // event shows field 3 both left out and written as UTF-8.
    stats->AddError(ErrorCode(6, ErrorCode::CategoryBackend));
    stats->AddError(ErrorCode(41, ErrorCode::CategoryMaster, L"Z\u00fcrich \u2603"));
    m_now = 1450;
    stats->SyncFinished();
    m_now = 2500;
    // Ends the measurement and sends the event. The argument becomes field 11, whether a complete
    // update was triggered.
    stats->PartnerListDisplayed(true);

    ASSERT_EQ(m_sink->Count(), 1u);
    const std::string wire = m_sink->bytes[0];

    // Field 6 is the sum of 4, 5 and the fetched sizes: 100 + 5 + 120 + 1000.
    std::string raw = StatisticsDecodeRaw(wire);
    const std::string rawHeader = TakeBlock(raw, "1 {");
    EXPECT_NE(rawHeader.find("  2: 1001\n"), std::string::npos) << rawHeader;
    // Counters that stayed 0 are left out, such as field 7 of the first item, but kind 0 and item
    // type 0 are written. The third item was never touched and still appears with its type alone.
    EXPECT_EQ(raw, "2: 0\n"
                   "3 {\n  1: 0\n  2: 3\n  3: 5\n  4: 4\n  5: 120\n  6: 1\n}\n"
                   "3 {\n  1: 1\n  2: 10\n  3: 12\n  4: 11\n  5: 1000\n  6: 2\n  7: 1\n}\n"
                   "3 {\n  1: 2\n}\n"
                   "4: 100\n5: 5\n6: 1225\n7: 250\n8: 1500\n"
                   "10 {\n  1: 6\n  2: 1\n}\n"
                   "10 {\n  1: 41\n  2: 2\n  3: \"Z\\303\\274rich \\342\\230\\203\"\n}\n"
                   "11: 1\n12: 1\n");

    // The same bytes under the schema's names, so a field number that moved or changed its meaning
    // breaks one of the two checks.
    EXPECT_EQ(OnlyEvent(), "kind: KIND_ZERO\n"
                           "items {\n  type: GROUPS\n  stored: 3\n  requested: 5\n  count: 4\n"
                           "  fetched_bytes: 120\n  round_trips: 1\n}\n"
                           "items {\n  type: COMPUTERS\n  stored: 10\n  requested: 12\n  count: 11\n"
                           "  fetched_bytes: 1000\n  round_trips: 2\n  retries: 1\n}\n"
                           "items {\n  type: CONTACTS\n}\n"
                           "computers_bytes: 100\ncontacts_bytes: 5\ntransferred_bytes: 1225\n"
                           "sync_ms: 250\ndisplay_ms: 1500\n"
                           "errors {\n  id: 6\n  category: 1\n}\n"
                           "errors {\n  id: 41\n  category: 2\n  message: \"Z\\303\\274rich \\342\\230\\203\"\n}\n"
                           "complete_update: true\ntoken_available: true\n");

    const qxhelper::StatisticsProperties& properties = m_sink->sent[0];
    EXPECT_EQ(properties.at("N"), "QX");
    EXPECT_EQ(properties.at("L"), "GUIB");
    EXPECT_EQ(properties.at("G"), "ACC");
    EXPECT_EQ(properties.at("E"), "LOGIN");

    const std::vector<std::string> expected = {
        "LoginStatistics: Account login requested.",
        "LoginStatistics: PL display duration: 1500ms, sync duration: 250 ms, complete updated triggered: 1, "
        "login token available: 1",
        "LoginStatistics: online computers size: 100, online contacts size: 5",
        "LoginStatistics: ItemType: 0, StoredItems: 3, ItemCount: 4, RequestedItems: 5, FetchedDataSize; 120, "
        "RoundTripCount: 1, RetryCount: 0",
        "LoginStatistics: ItemType: 1, StoredItems: 10, ItemCount: 11, RequestedItems: 12, FetchedDataSize; 1000, "
        "RoundTripCount: 2, RetryCount: 1",
        "LoginStatistics: ItemType: 2, StoredItems: 0, ItemCount: 0, RequestedItems: 0, FetchedDataSize; 0, "
        "RoundTripCount: 0, RetryCount: 0",
        "LoginStatistics: Transfered data size complete: 1225",
    };
    // Each line must appear exactly once. The log spells out zeros, as for item type 2, where the
    // event leaves the fields out.
    for (const std::string& line : expected)
        EXPECT_EQ(log.Count(line), 1u) << line << "\n" << log.Since();

    // The measurement is over: ending it again sends nothing.
    stats->PartnerListDisplayed(false);
    stats->Report();
    EXPECT_EQ(m_sink->Count(), 1u);
}

TEST_F(LoginStatisticsTest, TransferredSizeIsTheSumUnlessSet)
{
    struct Case
    {
        const char* name;
        // Separate from the value, because a size set to 0 has to differ from a size never set.
        bool set;
        std::uint64_t value;
        const char* expected;
    };
    // Sizes below: 4 = 1, 5 = 20, fetched 300 + 4000 + 50000.
    const Case cases[] = {
        {"not set", false, 0, "transferred_bytes: 54321\n"},
        {"set to 10", true, 10, "transferred_bytes: 10\n"},
        {"set to 0, which is sent too", true, 0, "transferred_bytes: 0\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh sink for each case, since OnlyEvent accepts just one event.
        m_sink = std::make_shared<StatisticsRecordingSink>();
        qxhelper::RegisterStatisticsSink(m_sink);
        auto stats = Make();
        stats->LoginRequested();
        // Each part fills its own decimal digit: 1 + 20 + 300 + 4000 + 50000 = 54321. A part that
        // is missing or counted twice shows up in its digit.
        stats->AddOnlineComputersSize(1);
        stats->AddOnlineContactsSize(20);
        stats->AddFetchedDataSize(LoginStatistics::ItemGroups, 300);
        stats->AddFetchedDataSize(LoginStatistics::ItemComputers, 4000);
        stats->AddFetchedDataSize(LoginStatistics::ItemContacts, 50000);
        if (c.set)
            stats->SetTransferredDataSize(c.value);
        stats->Report();
        const std::string text = OnlyEvent();
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
}

TEST_F(LoginStatisticsTest, FailedLoginSendsItsError)
{
    struct Case
    {
        const char* name;
        ErrorCode error;
        const char* expected;
    };
    const Case cases[] = {
        {"no message: no field 3", ErrorCode(7, ErrorCode::CategoryBackend),
         "login_error {\n  id: 7\n  category: 1\n}\n"},
        {"message in UTF-8", ErrorCode(41, ErrorCode::CategoryMaster, L"srv \u00e9"),
         "login_error {\n  id: 41\n  category: 2\n  message: \"srv \\303\\251\"\n}\n"},
        // The strict conversion gives no text for a lone surrogate rather
        // than a shortened one; the field is still present.
        {"text that is not Unicode", ErrorCode(-3, ErrorCode::CategorySystem, std::wstring(L"ab") + wchar_t(0xD800)),
         "login_error {\n  id: -3\n  category: 3\n  message: \"\"\n}\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_sink = std::make_shared<StatisticsRecordingSink>();
        qxhelper::RegisterStatisticsSink(m_sink);
        auto stats = Make();
        stats->LoginRequested();
        // Ends the measurement as a displayed list would, but sends the error in a field of its
        // own and no display time.
        stats->LoginFailed(c.error);
        std::string text = OnlyEvent();
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        // Nothing else was recorded: the rest is what an empty measurement sends.
        text.erase(text.find(c.expected), std::string(c.expected).size());
        // Also proves that the failure is not listed among the ordinary errors.
        EXPECT_EQ(text, EmptyEvent);

        // The measurement ended with the first failure, so the second call has nothing to send.
        stats->LoginFailed(c.error);
        EXPECT_EQ(m_sink->Count(), 1u);
    }
}

TEST_F(LoginStatisticsTest, CallsOutsideAMeasurementChangeNothing)
{
    auto stats = Make();
    // Reset may come first: it only drops a running measurement and notes
    // the token.
    stats->Reset(true);
    // Calls the recorders with values other than 0 and with valid item types, so anything that
    // leaked into a later event would be visible there.
    const auto recordEverything = [&]
    {
        for (std::uint32_t type = 0; type < 3; ++type)
        {
            stats->AddRequestedItems(type, 4);
            stats->SetItemCount(type, 5);
            stats->SetStoredItems(type, 6);
            stats->AddFetchedDataSize(type, 7);
            stats->AddRoundTrip(type);
            stats->AddRetry(type);
        }
        stats->SyncStarted();
        stats->SyncFinished();
        stats->AddOnlineComputersSize(8);
        stats->AddOnlineContactsSize(9);
        stats->SetTransferredDataSize(10);
        stats->AddError(ErrorCode(11));
    };
    recordEverything();
    // All three ways of ending are tried with no login requested; none may send an event.
    stats->PartnerListDisplayed(true);
    stats->LoginFailed(ErrorCode(12));
    stats->Report();
    EXPECT_EQ(m_sink->Count(), 0u);

    // The new measurement starts from zero: of the calls made before it only the token note from
    // Reset shows.
    stats->LoginRequested();
    stats->Report();
    EXPECT_EQ(OnlyEvent(), std::string(EmptyEvent) + "token_available: true\n");

    // After the report: the same calls are ignored again, and the token flag
    // is gone with the reset.
    recordEverything();
    stats->PartnerListDisplayed(true);
    EXPECT_EQ(m_sink->Count(), 1u);
    stats->LoginRequested();
    stats->Report();
    ASSERT_EQ(m_sink->Count(), 2u);
    // Two events exist by now, so OnlyEvent cannot be used. The token line is missing altogether,
    // which is not the same as a token noted as false.
    std::string second = Decode(m_sink->bytes[1]);
    TakeBlock(second, "core {");
    EXPECT_EQ(second, EmptyEvent);
}

TEST_F(LoginStatisticsTest, ResetAndDestructionDropARunningMeasurement)
{
    {
        auto stats = Make();
        stats->LoginRequested();
        stats->AddRetry(LoginStatistics::ItemComputers);
        // Drops the open measurement with its retry, so the Report that follows finds nothing to
        // send.
        stats->Reset(false);
        stats->Report();
        EXPECT_EQ(m_sink->Count(), 0u);

        stats->LoginRequested();
        stats->Report();
        // A token noted as false is written out, and the retry of the dropped measurement does not
        // come back.
        EXPECT_EQ(OnlyEvent(), std::string(EmptyEvent) + "token_available: false\n");

        // Left open on purpose: the object is destroyed at the end of this block and must not send
        // what it holds.
        stats->LoginRequested();
        stats->AddRetry(LoginStatistics::ItemComputers);
    }
    EXPECT_EQ(m_sink->Count(), 1u);
}

TEST_F(LoginStatisticsTest, ItemTypeOutsideTheThreeIsIgnoredWithALogLine)
{
    auto stats = Make();
    qxtestlog::LogCapture log;
    // The first value past the valid range and the largest one.
    for (std::uint32_t type : {3u, 0xFFFFFFFFu})
    {
        stats->AddRequestedItems(type, 1);
        stats->AddRetry(type);
    }
    EXPECT_TRUE(log.Lines().empty()) << "outside a measurement the calls are silent:\n" << log.Since();

    stats->LoginRequested();
    // Starts the count after LoginRequested has written its own log line.
    log.Mark();
    for (std::uint32_t type : {3u, 0xFFFFFFFFu})
    {
        stats->AddRequestedItems(type, 1);
        stats->SetItemCount(type, 2);
        stats->SetStoredItems(type, 3);
        stats->AddFetchedDataSize(type, 4);
        stats->AddRoundTrip(type);
        stats->AddRetry(type);
    }
    // Six operations with two types each make twelve lines, each expected once. 0xFFFFFFFF is
    // printed unsigned, as 4294967295.
    for (const char* operation :
         {"AddRequestedItems", "SetItemCount", "SetStoredItems", "AddFetchedDataSize", "AddRoundTrip", "AddRetry"})
    {
        for (const char* type : {"3", "4294967295"})
        {
            const std::string line = std::string("LoginStatistics: ") + operation + ": item type " + type +
                                     " is not one of 0, 1, 2; ignored.";
            EXPECT_EQ(log.Count(line), 1u) << line << "\n" << log.Since();
        }
    }
    stats->Report();
    // The rejected calls leave no trace in the event.
    EXPECT_EQ(OnlyEvent(), EmptyEvent);
}

TEST_F(LoginStatisticsTest, DurationsWrapWithTheCounter)
{
    auto stats = Make();
    // The clock passes its 32-bit limit within the measurement. Unsigned subtraction still gives
    // the distance: 0x10 - 0xFFFFFFF0 is 0x20, or 32, and 0x100 - 0xFFFFFF00 is 0x200, or 512.
    m_now = 0xFFFFFF00u;
    stats->LoginRequested();
    m_now = 0xFFFFFFF0u;
    stats->SyncStarted();
    m_now = 0x10u;
    stats->SyncFinished();
    m_now = 0x100u;
    stats->PartnerListDisplayed(false);
    std::string text = OnlyEvent();
    EXPECT_NE(text.find("sync_ms: 32\ndisplay_ms: 512\ncomplete_update: false\n"), std::string::npos) << text;

    // A login requested at the moment the counter reads 0 is measured too.
    m_now = 0;
    // A start time of 0 must not be taken for "not started"; 7 - 0 gives the 7 expected below.
    stats->LoginRequested();
    m_now = 7;
    stats->PartnerListDisplayed(true);
    ASSERT_EQ(m_sink->Count(), 2u);
    EXPECT_NE(Decode(m_sink->bytes[1]).find("display_ms: 7\n"), std::string::npos);
}

TEST_F(LoginStatisticsTest, RecordingFromSeveralThreadsLosesNothing)
{
    auto stats = Make();
    stats->LoginRequested();
    constexpr int Threads = 4;
    constexpr int Calls = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
    {
        // The index is captured by value because the loop goes on changing it. The reference to
        // stats is good because the threads are joined before it goes out of scope.
        threads.emplace_back(
            [&stats, t]
            {
                for (int i = 0; i < Calls; ++i)
                {
                    stats->AddRoundTrip(static_cast<std::uint32_t>(t % 3));
                    stats->AddFetchedDataSize(LoginStatistics::ItemContacts, 1);
                    stats->AddOnlineContactsSize(2);
                    // True for i = 0, 100, 200, 300 and 400, so each thread adds 5 errors and the
                    // four together 20.
                    if (i % 100 == 0)
                        stats->AddError(ErrorCode(t));
                }
            });
    }
    // Joined before the report, since anything recorded after it would be ignored.
    for (std::thread& thread : threads)
        thread.join();
    stats->Report();

    std::string raw = StatisticsDecodeRaw(m_sink->bytes.at(0));
    TakeBlock(raw, "1 {");
    // Threads 0 and 3 count on item 0, thread 1 on item 1, thread 2 on item 2.
    EXPECT_NE(raw.find("3 {\n  1: 0\n  6: 1000\n}\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("3 {\n  1: 1\n  6: 500\n}\n"), std::string::npos) << raw;
    // Four threads fetch 500 bytes each for item 2, which makes 2000; its 500 round trips come
    // from thread 2 alone.
    EXPECT_NE(raw.find("3 {\n  1: 2\n  5: 2000\n  6: 500\n}\n"), std::string::npos) << raw;
    // Contacts take 4 * 500 * 2 = 4000 bytes. With the 2000 fetched bytes that gives the total of
    // 6000.
    EXPECT_NE(raw.find("5: 4000\n6: 6000\n"), std::string::npos) << raw;
    std::size_t errors = 0;
    // The leading line break ties the match to a top-level field 10. The search resumes one
    // character further on, so no block is counted twice.
    for (std::size_t at = raw.find("\n10 {"); at != std::string::npos; at = raw.find("\n10 {", at + 1))
        ++errors;
    EXPECT_EQ(errors, static_cast<std::size_t>(Threads * Calls / 100));
}

TEST_F(LoginStatisticsTest, FailingSinkStillEndsTheMeasurement)
{
    // Counts before it throws, so the attempt is visible although the sending fails.
    struct ThrowingSink : qxhelper::IStatisticsSink
    {
        void Send(const qxhelper::StatisticsProperties&, const qxhelper::ByteArrayTuple&) override
        {
            ++calls;
            throw std::runtime_error("sink is full");
        }
        int calls = 0;
    };
    auto sink = std::make_shared<ThrowingSink>();
    qxhelper::RegisterStatisticsSink(sink);
    auto stats = Make();
    qxtestlog::LogCapture log;

    stats->LoginRequested();
    // The exception stops inside the statistics and becomes a log line that carries its text; a
    // login must not fail over its own measurement.
    EXPECT_NO_THROW(stats->LoginFailed(ErrorCode(4)));
    EXPECT_EQ(sink->calls, 1);
    EXPECT_TRUE(log.Contains("LoginStatistics: the event could not be submitted: ")) << log.Since();
    EXPECT_TRUE(log.Contains("sink is full")) << log.Since();
    // The failed event is lost, not kept for another try: the measurement is closed and the sink
    // sees no second call.
    stats->PartnerListDisplayed(true);
    EXPECT_EQ(sink->calls, 1);
}
