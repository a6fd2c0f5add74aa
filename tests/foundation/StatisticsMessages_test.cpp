/*
 * Pins the wire format of the statistics messages, so that a changed field number, type or name in
 * the schema fails here. Most tests compare serialized messages with bytes written out by hand;
 * one lets protoc decode them without the schema.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "QX/Common/AccountCreation.pb.h"
#include "QX/Common/AccountLoginStatistics.pb.h"
#include "QX/Common/GenericCoreData.pb.h"
#include "QX/Common/Types/QXVersionType.pb.h"
#include "tests/support/RunProgram.h"

namespace ev = qxstatisticsevents;

namespace
{

// Takes ints because values such as 0xAC do not fit a signed char in a braced list.
std::string MessageBytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// protoc's raw decoder knows nothing of our schema: it shows the field
// numbers and wire types exactly as they are on the wire.
std::string DecodeRaw(const std::string& wire)
{
    // Starts as a failure, so a run that never sets it cannot pass.
    int status = -1;
    std::string out = qxpeers::Run({"protoc", "--decode_raw"}, &status, wire);
    EXPECT_EQ(status, 0);
    return out;
}

} // namespace

TEST(StatisticsMessages, TypeNamesAreTheWireNames)
{
    EXPECT_EQ(ev::AccountCreation().GetTypeName(), "qxstatisticsevents.AccountCreation");
    EXPECT_EQ(ev::AccountLoginStatisticsEvent::ErrorCode().GetTypeName(),
              "qxstatisticsevents.AccountLoginStatisticsEvent.ErrorCode");
    EXPECT_EQ(ev::GenericCoreData::DEPRECATED__QuorixVersion().GetTypeName(),
              "qxstatisticsevents.GenericCoreData.DEPRECATED__QuorixVersion");
}

TEST(StatisticsMessages, CoreDataFieldsOneAndNine)
{
    ev::GenericCoreData data;
    data.set_client_id(300);
    data.set_language("en");
    // A tag is the field number times 8 plus the wire type: 0x08 is field 1 as varint, 0x4A field
    // 9 with a length. 300 is 0xAC 0x02, that is 44 + 2 * 128.
    EXPECT_EQ(data.SerializeAsString(), MessageBytes({0x08, 0xAC, 0x02, 0x4A, 0x02, 'e', 'n'}));
}

TEST(StatisticsMessages, UnknownEnumValueIsKeptAsUnknownField)
{
    // account_id 7, then result 3, which the enum does not accept.
    const std::string wire = MessageBytes({0x30, 0x03, 0x28, 0x07});
    ev::AccountCreation msg;
    ASSERT_TRUE(msg.ParseFromString(wire));
    EXPECT_FALSE(msg.has_result());
    EXPECT_EQ(msg.account_id(), 7u);
    // Known fields are written first and unknown ones after them, so result (0x30, field 6) moves
    // behind account_id (0x28, field 5) but is not lost.
    EXPECT_EQ(msg.SerializeAsString(), MessageBytes({0x28, 0x07, 0x30, 0x03}));
}

TEST(StatisticsMessages, LoginErrorPrecedesTheErrorList)
{
    ev::AccountLoginStatisticsEvent msg;
    msg.add_errors()->set_id(1);
    msg.add_errors()->set_id(2);
    // Set after the list but written before it: the output follows field numbers, 9 before 10.
    msg.mutable_login_error()->set_id(3);
    msg.mutable_login_error()->set_message("m");
    EXPECT_EQ(DecodeRaw(msg.SerializeAsString()),
              "9 {\n  1: 3\n  3: \"m\"\n}\n10 {\n  1: 1\n}\n10 {\n  1: 2\n}\n");
}

TEST(StatisticsMessages, PackedVersionTypesParseAndWriteUnpacked)
{
    ev::QXVersionType msg;
    // 0x2A is field 5 with a length, here three one-byte values in one block. Writing repeats the
    // varint tag 0x28 before each value.
    ASSERT_TRUE(msg.ParseFromString(MessageBytes({0x2A, 0x03, 0x01, 0x01, 0x01})));
    ASSERT_EQ(msg.types_size(), 3);
    EXPECT_EQ(msg.SerializeAsString(), MessageBytes({0x28, 0x01, 0x28, 0x01, 0x28, 0x01}));
}

TEST(StatisticsMessages, DeprecatedVersionIsAGroup)
{
    ev::GenericCoreData data;
    data.mutable_deprecated__quorixversion()->set_major(14);
    // 0x23 opens group 4 and 0x24 closes it. A group carries no length, so without the closing tag
    // the parse below must fail.
    EXPECT_EQ(data.SerializeAsString(), MessageBytes({0x23, 0x08, 0x0E, 0x24}));
    ev::GenericCoreData broken;
    EXPECT_FALSE(broken.ParseFromString(MessageBytes({0x23, 0x08, 0x0E})));
}

// Both inputs start with a valid tag, so it is the value after it that gets refused.
TEST(StatisticsMessages, MalformedInputIsRefused)
{
    ev::GenericCoreData data;
    EXPECT_FALSE(data.ParseFromString(MessageBytes({0x4A, 0x05, 'e'})));          // length beyond input
    EXPECT_FALSE(data.ParseFromString(MessageBytes({0x08, 0xFF, 0xFF, 0xFF})));   // unterminated varint
}
