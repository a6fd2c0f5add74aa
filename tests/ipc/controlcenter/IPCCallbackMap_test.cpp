// The table of send-result callbacks and the send-result message (function 5)
// in both directions: every callback ends exactly once, also when its result
// cannot be read, and the message is what the stand-in's reader expects.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/commands/ErrorCategories.h"
#include "ipc/controlcenter/IPCCallbackMap.h"
#include "tests/ipc/controlcenter/ControlCenterTestSupport.h"
#include "tests/support/LogCapture.h"

namespace
{

using qxclientbase::DeviceManagement::BuildSendResultMessage;
using qxinterprocessbase::DeviceManagement::IPCCallbackMap;

// What a callback was given, and how often it ran. The defaults equal a success without an answer,
// so calls has to be checked to tell that result from a callback that never ran.
struct Outcome
{
    int calls = 0;
    boost::system::error_code error;
    qxhelper::BCommand answer;
};

// The callback writes through a reference, so the outcome must outlive the last call. A repeated
// call overwrites error and answer but still shows in calls.
IPCCallbackMap::SendResultCallback Recorder(Outcome& outcome)
{
    return [&outcome](const boost::system::error_code& error, const qxhelper::BCommand& answer)
    {
        ++outcome.calls;
        outcome.error = error;
        outcome.answer = answer;
    };
}

// A command with a type other than 0, the type of a default command, so that a delivered answer
// can be told from an empty one.
qxhelper::BCommand Answer()
{
    qxhelper::BCommand answer(42);
    answer.SetCommandClass(14);
    answer.AddParamValue(2, std::uint32_t(77));
    return answer;
}

// The flavour stays unset: it moves the log folder away from the capture, and
// every flavour but a few knows the "ManagedDevice" category by name.
class IPCCallbackMapTest : public ::testing::Test
{
};

// A finished number is not given out again straight away: 1 is free after Complete, yet the next
// is 3, and after CancelAll it is 4. A late result for an old number therefore cannot end a newer
// request. Only the callback with number 4 is left waiting.
TEST_F(IPCCallbackMapTest, NumbersCountOnAcrossCompletionAndCancellation)
{
    IPCCallbackMap map;
    Outcome a, b, c, d;
    EXPECT_EQ(map.Add(Recorder(a)), 1u);
    EXPECT_EQ(map.Add(Recorder(b)), 2u);
    map.Complete(1, {}, qxhelper::BCommand());
    EXPECT_EQ(map.Add(Recorder(c)), 3u);
    map.CancelAll();
    EXPECT_EQ(map.Add(Recorder(d)), 4u);
    EXPECT_EQ(map.GetPendingCount(), 1u);
}

// After the wrap neither 0 nor a number that still waits is handed out, so
// that no callback is replaced and lost.
TEST_F(IPCCallbackMapTest, WrapSkipsZeroAndNumbersStillWaiting)
{
    IPCCallbackMap map;
    Outcome first, second, third;
    EXPECT_EQ(map.Add(Recorder(first)), 1u);
    // The next number is 0xFFFFFFFF. After that the count wraps to 0, which is skipped, then meets
    // 1, which still belongs to the first callback, and so settles on 2.
    map.SetLastNumberForTesting(0xFFFFFFFEu);
    EXPECT_EQ(map.Add(Recorder(second)), 0xFFFFFFFFu);
    EXPECT_EQ(map.Add(Recorder(third)), 2u);
    map.CancelAll();
    EXPECT_EQ(first.calls + second.calls + third.calls, 3);
}

TEST_F(IPCCallbackMapTest, CompleteCallsOnceAndIgnoresUnknownNumbers)
{
    IPCCallbackMap map;
    Outcome outcome;
    const std::uint32_t number = map.Add(Recorder(outcome));
    // Only one callback waits, so the number after it is unknown and must not reach it.
    map.Complete(number + 1, {}, qxhelper::BCommand());
    EXPECT_EQ(outcome.calls, 0);
    map.Complete(number, qxhelper::DeviceManagement::make_error_code(3), Answer());
    // This second result differs from the first in both error and type, so if it got through it
    // would change the recorded values as well as the count.
    map.Complete(number, {}, qxhelper::BCommand());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, qxhelper::DeviceManagement::make_error_code(3));
    EXPECT_EQ(outcome.answer.GetCommandType(), 42);
}

// The numbers 1 to 3 are noted as the callbacks run, which gives the order in which CancelAll ends
// them. Each must get an empty command and the value 16 in the "ManagedDevice" category.
TEST_F(IPCCallbackMapTest, CancelAllEndsEveryCallbackInAscendingOrderAsIpcNotAvailable)
{
    IPCCallbackMap map;
    std::vector<std::uint32_t> order;
    std::vector<boost::system::error_code> errors;
    for (std::uint32_t expected = 1; expected <= 3; ++expected)
        EXPECT_EQ(map.Add(
                      [&, expected](const boost::system::error_code& error, const qxhelper::BCommand& answer)
                      {
                          order.push_back(expected);
                          errors.push_back(error);
                          EXPECT_EQ(answer.GetParamCount(), 0u);
                      }),
                  expected);
    map.CancelAll();
    EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3}));
    for (const auto& error : errors)
    {
        EXPECT_EQ(error.value(), 16);
        EXPECT_STREQ(error.category().name(), "ManagedDevice");
    }
    EXPECT_EQ(map.GetPendingCount(), 0u);
    // The table is empty by now, so a second cancellation must not call anything again.
    map.CancelAll();
    EXPECT_EQ(order.size(), 3u);
}

// A callback may add the next request's callback: nothing is locked while it runs.
TEST_F(IPCCallbackMapTest, CallbacksMayAddFromInsideACallback)
{
    IPCCallbackMap map;
    Outcome inner;
    std::uint32_t innerNumber = 0;
    // Add runs here inside Complete on the same thread, so a lock held during the callback could
    // block it. The outer callback has number 1, the inner one gets 2 and stays waiting until
    // CancelAll.
    const std::uint32_t outer = map.Add([&](const boost::system::error_code&, const qxhelper::BCommand&)
                                        { innerNumber = map.Add(Recorder(inner)); });
    map.Complete(outer, {}, qxhelper::BCommand());
    EXPECT_EQ(innerNumber, 2u);
    map.CancelAll();
    EXPECT_EQ(inner.calls, 1);
}

// One received message and what its callback must be given. The error and the answer are raw hex,
// so that a row can also hold a wrong length or bytes that do not parse.
struct ResultCase
{
    const char* name;
    // Parameters 3, 4 and 5 of the message; nullptr = absent.
    const char* errorHex;
    // A std::string because one row contains a zero byte, at which a plain C string would end. It
    // cannot be null, hence the "-" for absent.
    std::string categoryText; // "-": absent
    const char* answerHex;
    int expectedValue;
    const char* expectedCategory; // nullptr: success
    bool expectAnswer;            // the answer command arrives (type 42)
    const char* expectedLog;      // nullptr: none of the send-result log lines
};

// Answer() in its wire form.
std::string AnswerHex() { return cctest::Hex(Answer().Serialize()); }

// Each row builds a message, passes it to HandleSendCallback and checks the callback, the table
// and the log. Whatever the message holds, the callback runs once and nothing stays pending.
TEST_F(IPCCallbackMapTest, ReceivedResultsEndTheirCallbackExactlyOnce)
{
    // Kept in a variable because rows of the table point into this string.
    const std::string answerHex = AnswerHex();
    // Error values are four bytes, lowest first: "10000000" is 16 and "04000000" is 4. With three
    // bytes, "100000" does not count as an error and the result is a success, even though a
    // category is present. A value of 0 makes the category irrelevant, so an unknown name does no
    // harm there. An error whose category is unknown or absent, and an answer that does not parse,
    // both end as 8 in "ManagedDevice".
    const ResultCase cases[] = {
        {"success with answer", "00000000", "-", answerHex.c_str(), 0, nullptr, true, nullptr},
        {"success ignores a category", "00000000", "NoSuchCategory", nullptr, 0, nullptr, false, nullptr},
        {"success without parameter 3", nullptr, "-", nullptr, 0, nullptr, false, nullptr},
        {"error 3 of 3 bytes reads as success", "100000", "ManagedDevice", nullptr, 0, nullptr, false, nullptr},
        {"ManagedDevice 16", "10000000", "ManagedDevice", nullptr, 16, "ManagedDevice", false, nullptr},
        {"RCommand 4 with answer", "04000000", "RCommand", answerHex.c_str(), 4, "RCommand", true, nullptr},
        {"category with terminator", "04000000", std::string("RCommand\0", 9), nullptr, 4, "RCommand", false, nullptr},
        // Unreadable results end the wait with a failure instead of leaving it pending.
        {"unknown category", "05000000", "NoSuchCategory", nullptr, 8, "ManagedDevice", false,
         "IPCCallbackMap::HandleSendCallback(): Caught CategoryParseError-Exception."},
        {"failure without category", "05000000", "-", nullptr, 8, "ManagedDevice", false,
         "IPCCallbackMap::HandleSendCallback(): Caught CategoryParseError-Exception."},
        {"answer that does not parse", "00000000", "-", "2a05ff", 8, "ManagedDevice", false,
         "IPCCallbackMap::HandleSendCallback(): Could not deserialize innerBcmd"},
    };
    qxtestlog::LogCapture log;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Marked anew for each row, so that the log is judged for this row alone.
        log.Mark();
        IPCCallbackMap map;
        Outcome outcome;
        const std::uint32_t number = map.Add(Recorder(outcome));

        // Put together by hand, since BuildSendResultMessage takes a real error code and could not
        // produce the absent, short or unknown fields of the table.
        qxhelper::BCommand message(71);
        message.SetCommandClass(1);
        message.AddParamValue(1, std::uint32_t(5));
        // The number just given out by Add links the message to the waiting callback.
        message.AddParamValue(2, number);
        if (c.errorHex != nullptr)
            message.AddParamByteArray(3, cctest::FromHex(c.errorHex));
        if (c.categoryText != "-")
            message.AddParamByteString(4, c.categoryText);
        if (c.answerHex != nullptr)
            message.AddParamByteArray(5, cctest::FromHex(c.answerHex));
        map.HandleSendCallback(message);

        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(map.GetPendingCount(), 0u);
        EXPECT_EQ(outcome.error.value(), c.expectedValue);
        if (c.expectedCategory != nullptr)
        {
            EXPECT_STREQ(outcome.error.category().name(), c.expectedCategory);
        }
        else
        {
            EXPECT_FALSE(outcome.error);
        }
        // 0 is the type of a default command: no answer may arrive where the row expects none, not
        // even after an answer that failed to parse.
        EXPECT_EQ(outcome.answer.GetCommandType(), c.expectAnswer ? 42 : 0);
        EXPECT_EQ(outcome.answer.GetParamCount(), c.expectAnswer ? Answer().GetParamCount() : 0u);
        if (c.expectedLog != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.expectedLog)) << log.Since();
        }
        else
        {
            // Looks for the common start of the log lines, so either of the two failure messages
            // would be noticed.
            EXPECT_FALSE(log.Contains("IPCCallbackMap::HandleSendCallback")) << log.Since();
        }
    }
}

TEST_F(IPCCallbackMapTest, AResultForAnUnknownNumberChangesNothing)
{
    IPCCallbackMap map;
    Outcome outcome;
    map.Add(Recorder(outcome));
    // The only waiting callback has number 1, so a result for 9 finds no one and leaves the table
    // as it was.
    map.HandleSendCallback(BuildSendResultMessage(9, {}, qxhelper::ByteArrayTuple()));
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(map.GetPendingCount(), 1u);
}

// The message the tool sends as an acknowledgement, read by the stand-in's
// reader, and the stand-in's message byte for byte.
TEST_F(IPCCallbackMapTest, BuiltMessagesMatchTheStandInsReaderAndWriter)
{
    // An empty answerHex stands for no answer; the text is also compared directly with the one the
    // reader returns.
    struct Case
    {
        const char* name;
        boost::system::error_code error;
        std::string answerHex;
    };
    const Case cases[] = {
        {"success, no answer", {}, ""},
        {"success with bytes", {}, "0102ff"},
        {"not handled", qxrcmd::make_error_code(4), ""},
        {"ManagedDevice 16 with answer", qxhelper::DeviceManagement::make_error_code(16), AnswerHex()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Four different bytes in the number reveal a wrong byte order, which a small or symmetric
        // value could hide.
        const qxhelper::BCommand message = BuildSendResultMessage(
            0x01020304, c.error, c.answerHex.empty() ? qxhelper::ByteArrayTuple() : cctest::FromHex(c.answerHex));
        const std::string hex = cctest::Hex(message.Serialize());

        const qxpeers::Json read = cctest::RunRecords(R"({"op":"send_result_decode","hex":")" + hex + R"("})");
        const qxpeers::Json& fields = read["fields"];
        EXPECT_EQ(fields["function"].Int(), 5);
        EXPECT_EQ(fields["number"].Int(), 0x01020304);
        EXPECT_EQ(fields["error"].Int(), c.error.value());
        // A category goes with an error only; a success must leave the field out altogether.
        EXPECT_EQ(fields["has_category"].Bool(), static_cast<bool>(c.error));
        if (c.error)
        {
            EXPECT_EQ(fields["category"].Str(), c.error.category().name());
        }
        EXPECT_EQ(fields["has_answer"].Bool(), !c.answerHex.empty());
        EXPECT_EQ(fields["answer_hex"].Str(), c.answerHex);

        std::string request =
            R"({"op":"send_result_encode","number":16909060,"error":)" + std::to_string(c.error.value());
        if (c.error)
            request += std::string(R"(,"category":")") + c.error.category().name() + "\"";
        // The answer is passed even when it is empty; the bytes then match only if both sides
        // leave the parameter out.
        request += R"(,"answer_hex":")" + c.answerHex + "\"}";
        EXPECT_EQ(cctest::RunRecords(request)["hex"].Str(), hex);
    }
}

// Four threads add 200 callbacks each, 800 in all, on one shared table. A number may be completed
// by its own thread while another thread cancels everything, and just one of the two may call it.
TEST_F(IPCCallbackMapTest, ConcurrentAddsCompletesAndCancelEndEveryCallbackOnce)
{
    IPCCallbackMap map;
    constexpr int threads = 4;
    constexpr int perThread = 200;
    std::atomic<int> calls{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&]
            {
                for (int i = 0; i < perThread; ++i)
                {
                    const std::uint32_t number =
                        map.Add([&](const boost::system::error_code&, const qxhelper::BCommand&) { ++calls; });
                    // Even passes complete their own callback, odd ones leave it for a
                    // cancellation by this or another thread.
                    if (i % 2 == 0)
                        map.Complete(number, {}, qxhelper::BCommand());
                    // Holds for passes 0, 50, 100 and 150, so the cancellations fall in the middle
                    // of the other threads' work.
                    if (i % 50 == 0)
                        map.CancelAll();
                }
            });
    for (auto& worker : workers)
        worker.join();
    // Ends the callbacks left over from the odd passes after the last cancellation. It has to
    // follow the joins, or a thread could still add one afterwards.
    map.CancelAll();
    // A lost callback lowers the sum and one called twice raises it.
    EXPECT_EQ(calls.load(), threads * perThread);
}

} // namespace
