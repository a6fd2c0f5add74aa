// The record of a forwarded packet: read whole or not at all, since a packet
// routed by half a record would reach the wrong handler.

#include <string>

#include <gtest/gtest.h>

#include "foundation/commands/BCommand.h"
#include "ipc/controlcenter/CallbackData.h"
#include "tests/ipc/controlcenter/ControlCenterTestSupport.h"
#include "tests/support/LogCapture.h"

namespace
{

using qxclientbase::DeviceManagement::CallbackData;

// Matched as a substring of the captured log, so it has to repeat the decoder's message exactly.
// The table of damaged records expects it only where decoding fails.
const char* const InvalidLog = "ControlCenterImplementationInterface::CallbackData::Deserialize: invalid BCommand";

// The members are pasted straight after the "op" entry, so a non-empty argument must begin with a
// comma: `,"account_id":7` gives `{"op":"callback_encode","account_id":7}`.
qxhelper::ByteArrayTuple Written(const std::string& members)
{
    const qxpeers::Json written = cctest::RunRecords(R"({"op":"callback_encode")" + members + "}");
    // A non-fatal check, because gtest's ASSERT macros need a function returning void. On failure
    // the helper's error text is printed and the test goes on.
    EXPECT_FALSE(written["hex"].Str().empty()) << written["error"].Str();
    return cctest::FromHex(written["hex"].Str());
}

TEST(CallbackDataTest, ReadsEveryFieldOfTheStandInsRecord)
{
    const CallbackData data(
        Written(R"(,"number1":1,"command":{"class":14,"type":5,"params":{"2":"07000000"}},"sender":3,)"
                R"("second_command":{"class":14,"type":13,"params":{}},"extra_id":"000102030405060708090a0b0c0d0e0f",)"
                R"("number6":6,"account_id":7,"session_id":8,"number9":9,"number10":10,"number11":11)"));
    ASSERT_TRUE(data.command);
    EXPECT_EQ(data.command->GetCommandClass(), 14);
    EXPECT_EQ(data.command->GetCommandType(), 5);
    // The four bytes 07 00 00 00 were written low byte first, so they read back as 7.
    EXPECT_EQ(data.command->GetParamValue<std::uint32_t>(2).second, 7u);
    ASSERT_TRUE(data.secondCommand);
    EXPECT_EQ(data.secondCommand->GetCommandType(), 13);
    EXPECT_EQ(data.number1, 1u);
    EXPECT_EQ(data.senderMarrockId, 3u);
    EXPECT_EQ(data.extraId.data[15], 0x0f);
    EXPECT_EQ(data.number6, 6u);
    EXPECT_EQ(data.accountId, 7u);
    EXPECT_EQ(data.sessionId, 8u);
    EXPECT_EQ(data.number9, 9u);
    EXPECT_EQ(data.number10, 10u);
    EXPECT_EQ(data.number11, 11u);
    // The record has no field for an acknowledgement; a freshly decoded object holds none until
    // someone sets it.
    EXPECT_FALSE(data.ack);
}

TEST(CallbackDataTest, DamagedRecordsAreEmptyAndLogged)
{
    struct Case
    {
        const char* name;
        std::string members; // callback_encode members, or "raw:<hex>"
        bool expectCommand;
        std::uint32_t expectedAccount;
        bool expectLog;
    };
    // The first two rows carry account 7 but expect 0: one bad command discards the numbers too. A
    // missing or empty command is not damage, so the later rows keep account 7 and log nothing.
    const Case cases[] = {
        {"second command does not parse although the first does",
         R"(,"account_id":7,"command":{"class":14,"type":5},"second_command_hex":"0505ff")", false, 0, true},
        {"first command does not parse", R"(,"account_id":7,"command_hex":"01")", false, 0, true},
        {"record does not parse", "raw:0003", false, 0, true},
        {"empty bytes", "raw:", false, 0, true},
        {"no command at all: numbers still read", R"(,"account_id":7)", false, 7, false},
        {"empty second command counts as absent", R"(,"account_id":7,"command":{"type":2},"second_command_hex":"")",
         true, 7, false},
        {"no account id reads 0", R"(,"command":{"type":2})", true, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // "raw:" is four characters long, so a longer string has hex after it and a bare "raw:"
        // becomes a default tuple. Everything else goes through the encoder.
        const qxhelper::ByteArrayTuple bytes =
            c.members.rfind("raw:", 0) == 0
                ? (c.members.size() > 4 ? cctest::FromHex(c.members.substr(4)) : qxhelper::ByteArrayTuple())
                : Written(c.members);
        qxtestlog::LogCapture log;
        const CallbackData data(bytes);
        EXPECT_EQ(static_cast<bool>(data.command), c.expectCommand);
        EXPECT_FALSE(data.secondCommand);
        EXPECT_EQ(data.accountId, c.expectedAccount);
        EXPECT_EQ(log.Contains(InvalidLog), c.expectLog) << log.Since();
    }
}

TEST(CallbackDataTest, WronglySizedNumbersReadZero)
{
    // The record is built by hand to get lengths that do not fit the fields: 3 and 5 bytes for
    // 4-byte numbers, and 2 bytes for a 16-byte uuid.
    qxhelper::BCommand record(0);
    record.AddParamByteArray(7, cctest::FromHex("070000"));     // 3 bytes
    record.AddParamByteArray(8, cctest::FromHex("0800000000")); // 5 bytes
    record.AddParamByteArray(5, cctest::FromHex("0102"));       // not a uuid
    const CallbackData data(record.Serialize());
    EXPECT_EQ(data.accountId, 0u);
    EXPECT_EQ(data.sessionId, 0u);
    EXPECT_EQ(data.extraId, boost::uuids::uuid{});
}

TEST(CallbackDataTest, CopiesShareCommandsAndAcknowledgement)
{
    CallbackData data(Written(R"(,"command":{"class":14,"type":5})"));
    int fired = 0;
    data.ack = qxhelper::CRCmdAck::Create([&](const boost::shared_ptr<qxhelper::CRCmdAck::TContent>&) { ++fired; });
    {
        const CallbackData copy = data;
        EXPECT_EQ(copy.command, data.command);
        // Acknowledging through the copy must run the callback set on the original, since both
        // hold the same object.
        copy.ack->Acknowledge(qxhelper::ByteArrayTuple(), 1);
    }
    // Drops the last holder while the counter is still alive. The count must stay at 1, so letting
    // go of an acknowledged object does not fire it again.
    data = CallbackData();
    EXPECT_EQ(fired, 1);
}

} // namespace
