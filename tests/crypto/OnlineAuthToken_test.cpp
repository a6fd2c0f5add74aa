/*
 * Checks what an OnlineAuthToken built from a parameter record contains and when it counts as
 * valid. The record is filled first, optional setters included; the token made from it then holds
 * the serialized command and a 64-byte signature over it. Python peers parse the data and
 * recompute the HMAC-SHA512, so the encoding is not merely checked against itself.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "CryptoTestSupport.h"
#include "crypto/OnlineAuthToken.h"

using namespace cryptotest;
using namespace qxencrypt;

namespace
{

// Record() puts this key into each parameter record, and the HMAC peer gets the same bytes as hex,
// so both sides sign alike.
const Bytes Secret = FromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

// Parameter 2 is left unset, which alone makes a token invalid; a test that needs a valid one must
// call SetParameter2 before constructing it.
OnlineAuthTokenParameters Record(std::uint32_t p1 = 1001, std::uint32_t p3 = 2002, const std::string& text = "client text")
{
    return OnlineAuthTokenParameters(p1, p3, text, qxhelper::CByteArrayWrapper(Secret.data(), Secret.size()));
}

Bytes Data(const OnlineAuthToken& token)
{
    return Bytes(token.GetData().GetData().get(), token.GetData().GetData().get() + token.GetData().GetSize());
}

Bytes Signature(const OnlineAuthToken& token)
{
    return Bytes(token.GetSignature().GetData().get(),
                 token.GetSignature().GetData().get() + token.GetSignature().GetSize());
}

// Parameters as an independent parser reads them: id -> hex.
std::map<int, std::string> Parse(const Bytes& data, int& type)
{
    const ToolResult r = RunPython("crypto_token.py", "parse", data);
    EXPECT_EQ(r.status, 0);
    std::istringstream in(AsText(r.output));
    std::map<int, std::string> out;
    for (std::string line; std::getline(in, line);)
    {
        const auto eq = line.find('=');
        // This check has to come first: a type line contains '=' too, and std::stoi would throw on
        // "type". If no such line arrives, type keeps the caller's value, which is why -1 is a
        // useful start.
        if (line.rfind("type=", 0) == 0)
            type = std::stoi(line.substr(5));
        else if (eq != std::string::npos)
            out[std::stoi(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return out;
}

TEST(OnlineAuthToken, DataIsTheTokenCommandAndSignatureItsHmac)
{
    OnlineAuthTokenParameters record = Record();
    record.SetParameter2(0xA1B2C3D4);
    const OnlineAuthToken token(record);
    ASSERT_TRUE(token.IsValid());

    int type = -1;
    const auto params = Parse(Data(token), type);
    EXPECT_EQ(type, 11);
    // The map iterates in ascending order, so this fixes which ids are present, not their order in
    // the data.
    std::vector<int> ids;
    for (const auto& p : params)
        ids.push_back(p.first);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 11, 254}));
    // Numbers are stored as four bytes, lowest first: 1001 is 0x3e9 and so reads e9 03 00 00.
    EXPECT_EQ(params.at(1), "e9030000");
    EXPECT_EQ(params.at(2), "d4c3b2a1");
    EXPECT_EQ(params.at(3), "d2070000");
    // 32 hex digits are 16 bytes. The value is a fresh nonce for each token, so just its length
    // can be pinned.
    EXPECT_EQ(params.at(4).size(), 32u);
    EXPECT_EQ(params.at(5), Hex(ToBytes(std::string("client text"))));
    EXPECT_EQ(params.at(6), "00");
    // Parameter 9 was not set, so its flag is zero and id 9 is missing from the list above.
    EXPECT_EQ(params.at(8), "00");
    // Parameter 11 is written even when it was never set, with 1 as its default.
    EXPECT_EQ(params.at(11), "01000000");
    // 26 in hex, the number GetCommandClass() answers in the validity test.
    EXPECT_EQ(params.at(254), "1a");

    EXPECT_EQ(Signature(token).size(), 64u);
    // The signature covers exactly the bytes Data() returns; Trim drops the line end after the
    // peer's hex.
    EXPECT_EQ(Hex(Signature(token)),
              Trim(AsText(RunPython("crypto_hashes.py", "hmac512 " + Hex(Secret), Data(token)).output)));
    EXPECT_EQ(token.GetParameter1(), 1001u);
    EXPECT_EQ(token.GetParameter2(), 0xA1B2C3D4u);
    EXPECT_EQ(token.GetParameter3(), 2002u);
    EXPECT_EQ(token.GetParameter5(), "client text");
}

TEST(OnlineAuthToken, OptionalParametersOnlyWhenSet)
{
    OnlineAuthTokenParameters record = Record();
    record.SetParameter2(5);
    record.SetParameter9(9);
    record.SetParameter10(10);
    record.SetParameter11(-3);
    record.SetParameter12(12);
    record.SetParameter13(true);
    record.SetParameter15(15);
    const OnlineAuthToken token(record);
    int type = -1;
    const auto params = Parse(Data(token), type);
    EXPECT_EQ(params.at(8), "01"); // parameter 9 present
    EXPECT_EQ(params.at(9), "09000000");
    EXPECT_EQ(params.at(10), "0a000000");
    // -3 in 32-bit two's complement is fffffffd, written lowest byte first.
    EXPECT_EQ(params.at(11), "fdffffff");
    EXPECT_EQ(params.at(12), "0c000000");
    EXPECT_EQ(params.at(13), "01");
    EXPECT_EQ(params.at(15), "0f000000");
    // The nine ids of a plain record plus 9, 10, 12, 13 and 15; ids 8 and 11 were there already
    // and changed only in value.
    EXPECT_EQ(params.size(), 14u);
}

TEST(OnlineAuthToken, Validity)
{
    EXPECT_FALSE(OnlineAuthToken().IsValid());
    EXPECT_TRUE(OnlineAuthToken().GetData().IsEmpty());
    // Even a token without data knows its command type and class, so these don't depend on the
    // record.
    EXPECT_EQ(OnlineAuthToken().GetCommand().GetCommandType(), 11);
    EXPECT_EQ(OnlineAuthToken().GetCommand().GetCommandClass(), 26);

    const struct
    {
        OnlineAuthTokenParameters record;
        bool setParameter2;
        bool valid;
    } cases[] = {
        {Record(), true, true},
        {Record(), false, false}, // signed, but parameter 2 is missing
        {Record(0), true, false},
        {Record(1, 0), true, false},
        {Record(1, 1, ""), true, false},
    };
    for (const auto& c : cases)
    {
        OnlineAuthTokenParameters record = c.record;
        if (c.setParameter2)
            record.SetParameter2(77);
        const OnlineAuthToken token(record);
        EXPECT_EQ(token.IsValid(), c.valid) << token.GetParameter1() << " " << token.GetParameter3() << " '"
                                            << token.GetParameter5() << "'";
        // Invalid rows are signed as well, so a full-length signature says nothing about validity.
        EXPECT_EQ(token.GetSignature().GetSize(), 64u);
    }
    // An explicit zero in parameter 2 counts the same as leaving it out.
    OnlineAuthTokenParameters zero = Record();
    zero.SetParameter2(0);
    EXPECT_FALSE(OnlineAuthToken(zero).IsValid());
}

TEST(OnlineAuthToken, EveryTokenHasItsOwnNonce)
{
    OnlineAuthTokenParameters record = Record();
    record.SetParameter2(3);
    const OnlineAuthToken a(record), b(record);
    int type = 0;
    EXPECT_NE(Parse(Data(a), type).at(4), Parse(Data(b), type).at(4));
    EXPECT_NE(Hex(Data(a)), Hex(Data(b)));
    // The nonce is part of the signed data, so equal records still give different signatures.
    EXPECT_NE(Hex(Signature(a)), Hex(Signature(b)));
}

} // namespace
