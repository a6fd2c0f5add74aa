// The account record in its serialized form: kept whole through C++ and
// through the stand-in's independent reader and writer, keys included (the
// signature key with its private part), and damaged parts cost only
// themselves.

#include <string>

#include <boost/uuid/uuid.hpp>
#include <cryptopp/integer.h>
#include <gtest/gtest.h>

#include "foundation/commands/BCommand.h"
#include "ipc/controlcenter/AccountInfo.h"
#include "tests/ipc/controlcenter/ControlCenterTestSupport.h"
#include "tests/support/LogCapture.h"

namespace
{

using qxclientbase::DeviceManagement::AccountInfo;

std::string IntegerHex(const CryptoPP::Integer& value)
{
    std::string bytes(value.MinEncodedSize(), '\0');
    value.Encode(reinterpret_cast<CryptoPP::byte*>(&bytes[0]), bytes.size());
    return qxpeers::BytesToHex(bytes);
}

boost::uuids::uuid ContextId()
{
    boost::uuids::uuid id{};
    for (std::size_t i = 0; i < id.size(); ++i)
        id.data[i] = static_cast<std::uint8_t>(0xA0 + i);
    return id;
}

const std::uint8_t MacBytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

AccountInfo FullRecord()
{
    AccountInfo info;
    info.accountId = 0x11223344;
    info.sessionId = 0x55667788;
    info.contextId = ContextId();
    info.sessionData = cctest::FromHex("deadbeef");
    info.signatureKey = cctest::SharedRsaKey();
    info.macKey = boost::make_shared<qxencrypt::CryptoKeyMAC>(MacBytes, sizeof MacBytes);
    info.number6 = 6;
    info.tokenSignature = cctest::FromHex("5151");
    // The last byte is zero on purpose to the check: a copy that stopped at a NUL would come back
    // as "dada".
    info.tokenData = cctest::FromHex("dada00");
    return info;
}

// Compares everything but the keys. Byte arrays are compared as hex because a ByteArrayTuple holds
// a pointer to its bytes: comparing the tuples would compare addresses, not contents. EXPECT
// rather than ASSERT lets one run list every field that differs.
void ExpectSameFields(const AccountInfo& got, const AccountInfo& expected)
{
    EXPECT_EQ(got.accountId, expected.accountId);
    EXPECT_EQ(got.sessionId, expected.sessionId);
    EXPECT_EQ(got.contextId, expected.contextId);
    EXPECT_EQ(cctest::Hex(got.sessionData), cctest::Hex(expected.sessionData));
    EXPECT_EQ(got.number6, expected.number6);
    EXPECT_EQ(cctest::Hex(got.tokenSignature), cctest::Hex(expected.tokenSignature));
    EXPECT_EQ(cctest::Hex(got.tokenData), cctest::Hex(expected.tokenData));
}

// Two absent keys count as equal. A failed ASSERT leaves only this function, so a difference in
// the signature key's presence skips the MAC key check while the calling test goes on.
void ExpectSameKeys(const AccountInfo& got, const AccountInfo& expected)
{
    ASSERT_EQ(static_cast<bool>(got.signatureKey), static_cast<bool>(expected.signatureKey));
    if (got.signatureKey)
    {
        // A key that lost its private part would still have the right modulus, so the private
        // exponent is compared too. This also means the helper cannot be used for a record whose
        // signature key is public only.
        EXPECT_TRUE(got.signatureKey->IsPrivateKey());
        EXPECT_EQ(got.signatureKey->GetPublicKey().GetModulus(), expected.signatureKey->GetPublicKey().GetModulus());
        EXPECT_EQ(got.signatureKey->GetPrivateKey().GetPrivateExponent(),
                  expected.signatureKey->GetPrivateKey().GetPrivateExponent());
    }
    ASSERT_EQ(static_cast<bool>(got.macKey), static_cast<bool>(expected.macKey));
    if (got.macKey)
    {
        EXPECT_EQ(got.macKey->GetKeyBytes(), expected.macKey->GetKeyBytes());
    }
}

TEST(AccountInfoTest, SerializedRecordComesBackWhole)
{
    struct Case
    {
        const char* name;
        AccountInfo info;
    };
    // Leaves the context id, number6 and both keys unset; they must come back as unset, not merely
    // be ignored.
    AccountInfo tokenVariant;
    tokenVariant.accountId = 9;
    tokenVariant.sessionId = 10;
    tokenVariant.sessionData = cctest::FromHex("01");
    tokenVariant.tokenSignature = cctest::FromHex("02");
    tokenVariant.tokenData = cctest::FromHex("03");
    const Case cases[] = {
        {"every field and both keys", FullRecord()},
        {"service-token variant", tokenVariant},
        {"default record", AccountInfo()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const qxhelper::ByteArrayTuple bytes = c.info.Serialize();
        const std::string before = cctest::Hex(bytes);
        const AccountInfo back(bytes);
        // Reading wipes only its own copy of the private key.
        EXPECT_EQ(cctest::Hex(bytes), before);
        ExpectSameFields(back, c.info);
        ExpectSameKeys(back, c.info);
    }
}

// Reads the bytes with the plain command class instead of AccountInfo, so a mistake that the
// record's writer and reader share cannot hide here.
TEST(AccountInfoTest, WireFormHasTheTablesParametersOnlyWhereTheyAreSet)
{
    qxhelper::BCommand full;
    full.Deserialize(FullRecord().Serialize());
    EXPECT_EQ(full.GetCommandType(), 1);
    EXPECT_EQ(full.GetCommandClass(), 17);
    EXPECT_EQ(full.GetParamIds(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 254}));

    qxhelper::BCommand empty;
    empty.Deserialize(AccountInfo().Serialize());
    // Parameters 1, 2, 3 and 6 are written even when they hold default values, while 4, 5, 7, 8
    // and 9 are left out when unset. An account id of 0 is therefore still on the wire, but an
    // absent MAC key (7) is not.
    EXPECT_EQ(empty.GetParamIds(), (std::vector<std::uint8_t>{1, 2, 3, 6, 254}));
}

// C++ writes, the stand-in reads every field and proves the private exponent
// against the modulus, writes the record again with its own writer, and C++
// reads that back; both writers agree byte for byte.
TEST(AccountInfoTest, StandInReadsAndRewritesTheRecordByteForByte)
{
    const AccountInfo info = FullRecord();
    const std::string hex = cctest::Hex(info.Serialize());
    const qxpeers::Json answer = cctest::RunRecords(R"({"op":"account_decode","hex":")" + hex + R"("})");
    const qxpeers::Json& fields = answer["fields"];
    ASSERT_FALSE(fields.IsNull()) << answer["error"].Str();
    EXPECT_EQ(fields["type"].Int(), 1);
    EXPECT_EQ(fields["class"].Int(), 17);
    EXPECT_EQ(fields["account_id"].Int(), 0x11223344);
    EXPECT_EQ(fields["session_id"].Int(), 0x55667788);
    EXPECT_EQ(fields["context_id"].Str(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    EXPECT_EQ(fields["session_data"].Str(), "deadbeef");
    EXPECT_EQ(fields["number6"].Int(), 6);
    EXPECT_EQ(fields["token_signature"].Str(), "5151");
    EXPECT_EQ(fields["token_data"].Str(), "dada00");
    EXPECT_EQ(fields["mac_key"].Str(), "0102030405060708090a0b0c");
    EXPECT_EQ(fields["rsa"]["n"].Str(), IntegerHex(info.signatureKey->GetPublicKey().GetModulus()));
    EXPECT_EQ(fields["rsa"]["flags"].Int(), 2);
    EXPECT_TRUE(fields["rsa_private_valid"].Bool());
    EXPECT_EQ(answer["reencoded"].Str(), hex);

    // Still runs when the bytes above differ, which tells a mere difference in form from a loss of
    // content.
    const AccountInfo back(cctest::FromHex(answer["reencoded"].Str()));
    ExpectSameFields(back, info);
    ExpectSameKeys(back, info);
}

// A record the stand-in writes with a key of its own making.
TEST(AccountInfoTest, ReadsTheStandInsRecordWithItsOwnKey)
{
    const qxpeers::Json written = cctest::RunRecords(
        R"({"op":"account_encode","account_id":7,"session_id":8,"rsa":"generate","mac_key":"aabb","token_data":"01"})");
    ASSERT_FALSE(written["hex"].Str().empty()) << written["error"].Str();
    const AccountInfo info(cctest::FromHex(written["hex"].Str()));
    EXPECT_EQ(info.accountId, 7u);
    EXPECT_EQ(info.sessionId, 8u);
    EXPECT_EQ(cctest::Hex(info.tokenData), "01");
    ASSERT_TRUE(info.signatureKey);
    EXPECT_TRUE(info.signatureKey->IsPrivateKey());
    EXPECT_EQ(IntegerHex(info.signatureKey->GetPublicKey().GetModulus()), written["rsa"]["n"].Str());
    ASSERT_TRUE(info.macKey);
    // The request named no context id, session data, number6 or token signature, so equal bytes
    // also show that both writers treat unset fields alike.
    EXPECT_EQ(cctest::Hex(info.Serialize()), written["hex"].Str());
}

// The cases differ only in the blob put in place of the signature key. The other fields and the
// MAC key must survive each of them.
TEST(AccountInfoTest, DamagedPartsCostOnlyThemselves)
{
    struct Case
    {
        const char* name;
        // Pasted into the request as raw JSON just before the closing brace, so it must be
        // complete members without a trailing comma.
        std::string request; // account_encode members
        bool expectRsa;
        bool expectMac;
        // Null means that the log is not checked, not that it must be empty.
        const char* expectedLog;
    };
    const std::string publicBlob = cctest::Hex(cctest::SharedRsaKey()->ExportPublicKey());
    // The public key is the one blob here that is accepted: it gives a signature key and only its
    // presence is checked, not a private part.
    const Case cases[] = {
        {"garbage as signature key", R"("rsa_blob":"0102030405")", false, true, "could not deserialize signatureKey"},
        {"public key as signature key", R"("rsa_blob":")" + publicBlob + "\"", true, true, nullptr},
        {"MAC blob as signature key", R"("rsa_blob":"0800020002000700aabb")", false, true,
         "could not deserialize signatureKey"},
        {"RSA blob header only", R"("rsa_blob":"0800000002000100")", false, true, "could not deserialize signatureKey"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const qxpeers::Json written = cctest::RunRecords(
            R"({"op":"account_encode","account_id":21,"session_id":22,"session_data":"cc","token_signature":"dd",)"
            R"("token_data":"ee","mac_key":"0102",)" +
            c.request + "}");
        ASSERT_FALSE(written["hex"].Str().empty()) << written["error"].Str();
        qxtestlog::LogCapture log;
        const AccountInfo info(cctest::FromHex(written["hex"].Str()));
        EXPECT_EQ(info.accountId, 21u);
        EXPECT_EQ(info.sessionId, 22u);
        EXPECT_EQ(cctest::Hex(info.sessionData), "cc");
        EXPECT_EQ(cctest::Hex(info.tokenSignature), "dd");
        EXPECT_EQ(cctest::Hex(info.tokenData), "ee");
        EXPECT_EQ(static_cast<bool>(info.signatureKey), c.expectRsa);
        EXPECT_EQ(static_cast<bool>(info.macKey), c.expectMac);
        if (c.expectedLog != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.expectedLog)) << log.Since();
        }
    }
}

// Builds the command by hand with a bad parameter 7 between good ones.
TEST(AccountInfoTest, BadMacKeyCostsOnlyTheMacKey)
{
    qxhelper::BCommand command(1);
    command.SetCommandClass(17);
    command.AddParamValue(1, std::uint32_t(3));
    command.AddParamByteArray(7, cctest::FromHex("0800020002000100aabb")); // type 1, not a MAC key
    // Comes after the bad key, so its value proves that reading goes on past the failure.
    command.AddParamByteArray(9, cctest::FromHex("99"));
    qxtestlog::LogCapture log;
    const AccountInfo info(command.Serialize());
    EXPECT_EQ(info.accountId, 3u);
    EXPECT_FALSE(info.macKey);
    EXPECT_EQ(cctest::Hex(info.tokenData), "99");
    EXPECT_TRUE(
        log.Contains("ControlCenterImplementationInterface::AccountInfo::Deserialize : could not deserialize MAC key"))
        << log.Since();
}

TEST(AccountInfoTest, UnreadableOrOddlySizedInputGivesZeroFields)
{
    struct Case
    {
        const char* name;
        std::string hex;
        bool expectLog;
    };
    // type 1, 2 params: 1 = 3 bytes, 3 = 15 bytes
    const std::string oddSizes = "0102"
                                 "0103000000010203"
                                 "030f000000" +
                                 std::string(30, 'a');
    // The truncated command announces two parameters and ends inside the first one's length.
    // oddSizes is well formed: its lengths 03000000 and 0f000000 are little-endian 3 and 15, each
    // one byte short of a 32-bit number and a 16-byte id. Those fields stay zero without the
    // invalid-command message.
    const Case cases[] = {
        {"empty bytes", "", false},
        {"truncated command", "010201ff", true},
        {"numbers and id of the wrong size", oddSizes, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        qxtestlog::LogCapture log;
        // The empty case passes a default tuple, which holds no array at all.
        const AccountInfo info(c.hex.empty() ? qxhelper::ByteArrayTuple() : cctest::FromHex(c.hex));
        EXPECT_EQ(info.accountId, 0u);
        EXPECT_EQ(info.contextId, boost::uuids::uuid{});
        EXPECT_FALSE(info.signatureKey);
        // Compared both ways: where expectLog is false, the message must not appear.
        EXPECT_EQ(log.Contains("ControlCenterImplementationInterface::AccountInfo::Deserialize: invalid BCommand"),
                  c.expectLog)
            << log.Since();
    }
}

// The private key travels only inside the record: the serialization leaves
// no trace of it in the log.
TEST(AccountInfoTest, SerializingLogsNothing)
{
    // Must exist before the record is serialized. It covers the reading back as well, and any
    // message at all fails the test, not just one that shows key bytes.
    qxtestlog::LogCapture log;
    const AccountInfo back(FullRecord().Serialize());
    EXPECT_EQ(log.Since(), "");
}

} // namespace
