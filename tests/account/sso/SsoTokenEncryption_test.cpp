// The token blob against independent peers: the openssl command line for a
// known answer with fixed salt and IV, and a python writer and reader
// (tests/peers/sso_token_blob.py) for blobs in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "account/sso/SsoTokenEncryption.h"
#include "foundation/commands/BCommand.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/FixedRandomSource.h"
#include "tests/support/LogCapture.h"

namespace
{

using cryptotest::Bytes;
using cryptotest::FromHex;
using cryptotest::Hex;
using cryptotest::ToBytes;
using cryptotest::Tuple;
using qxguibackend::Detail::SsoTokenEncryption;

using qxtestrandom::FixedRandomSource;

// A separate encoder, so that the expected values do not depend on the conversion under test. It
// writes at most three bytes, so test texts have to stay below U+10000. U+20AC becomes E2 82 AC.
std::string Utf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
    {
        const auto cp = static_cast<std::uint32_t>(c);
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else if (cp < 0x800)
        {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The token record written by hand from its byte layout: type 204, two
// parameters in ascending order, 1 = UTF-16LE text with its zero, 254 = 66.
Bytes TokenRecord(const std::wstring& token)
{
    Bytes text;
    for (wchar_t c : token)
    {
        // Low byte first: U+20AC becomes AC 20. Only the lower 16 bits are written, which again
        // limits the texts to characters below U+10000.
        text.push_back(static_cast<std::uint8_t>(c & 0xFF));
        text.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
    }
    text.push_back(0);
    text.push_back(0);
    Bytes record = {204, 2, 1};
    // The length counts bytes and includes the closing zero: L"t" gives 4, written as 04 00 00 00,
    // and a whole record of 3 + 4 + 4 + 6 = 17 bytes.
    const auto length = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i)
        record.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    record.insert(record.end(), text.begin(), text.end());
    // Laid out like the first parameter: number 254, a four-byte length of 1, then the value 66,
    // the same class the other tests set with SetCommandClass.
    const Bytes classParam = {254, 1, 0, 0, 0, 66};
    record.insert(record.end(), classParam.begin(), classParam.end());
    return record;
}

// The tools end their output with a newline, which has to go before the text is compared, decoded
// from hex or put into another command line.
std::string Trimmed(const Bytes& output) { return cryptotest::Trim(cryptotest::AsText(output)); }

// The o with diaeresis shows that the key is derived from the UTF-8 bytes of the text. The text is
// put between single quotes on command lines, so it must not contain one.
const std::wstring kEncryptionKeyText = L"c\u00f6rrect horse";
// One character of two UTF-8 bytes and one of three, so a conversion that handles only ASCII
// cannot pass.
const std::wstring kToken = L"T0ken-\u03b1\u20ac";

TEST(SsoTokenEncryption, KnownAnswerWithInjectedSaltAndIvMatchesOpensslCommandLine)
{
    const Bytes salt = FromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes iv = FromHex("f0e0d0c0b0a090807060504030201000");
    // The injected bytes are used up in order, so this match also requires that the salt is drawn
    // before the IV.
    Bytes random = salt;
    random.insert(random.end(), iv.begin(), iv.end());
    SsoTokenEncryption encryption(std::make_shared<FixedRandomSource>(random));
    const Bytes blob = ToBytes(encryption.EncryptLoginToken(kToken, kEncryptionKeyText));

    // The derivation the blob relies on: PBKDF2 with SHA-1, 1000 rounds and a 32-byte key. A
    // change to any of these would leave tokens already stored unreadable.
    const cryptotest::ToolResult kdf =
        cryptotest::RunTool("openssl kdf -binary -keylen 32 -kdfopt digest:SHA1 -kdfopt 'pass:" + Utf8(kEncryptionKeyText) +
                            "' -kdfopt hexsalt:" + Hex(salt) + " -kdfopt iter:1000 PBKDF2");
    ASSERT_EQ(0, kdf.status);
    ASSERT_EQ(32u, kdf.output.size());
    // Given a raw key and IV, openssl writes no header of its own and pads the last block by
    // default, so its output is exactly the ciphertext part of the blob.
    const cryptotest::ToolResult enc =
        cryptotest::RunTool("openssl enc -aes-256-cbc -K " + Hex(kdf.output) + " -iv " + Hex(iv), TokenRecord(kToken));
    ASSERT_EQ(0, enc.status);

    // The blob is the 16-byte salt, the 16-byte IV and then the ciphertext, with no length or
    // version in front.
    Bytes expected = salt;
    expected.insert(expected.end(), iv.begin(), iv.end());
    expected.insert(expected.end(), enc.output.begin(), enc.output.end());
    EXPECT_EQ(Hex(expected), Hex(blob));
    EXPECT_EQ(kToken, encryption.DecryptLoginToken(Tuple(blob), kEncryptionKeyText).value_or(L"<none>"));
}

TEST(SsoTokenEncryption, BlobsOfThePythonPeerOpenHereAndOursOpenThere)
{
    SsoTokenEncryption encryption;
    const Bytes ours = ToBytes(encryption.EncryptLoginToken(kToken, kEncryptionKeyText));
    // The blob passes to and from the python peer as hex text, hence the second conversion to
    // bytes for its input.
    const cryptotest::ToolResult read =
        cryptotest::RunPython("sso_token_blob.py", "read '" + Utf8(kEncryptionKeyText) + "'", cryptotest::ToBytes(Hex(ours)));
    ASSERT_EQ(0, read.status);
    EXPECT_EQ(Utf8(kToken), Trimmed(read.output));

    const cryptotest::ToolResult written =
        cryptotest::RunPython("sso_token_blob.py", "write '" + Utf8(kEncryptionKeyText) + "' '" + Utf8(kToken) + "'");
    ASSERT_EQ(0, written.status);
    EXPECT_EQ(kToken,
              encryption.DecryptLoginToken(Tuple(FromHex(Trimmed(written.output))), kEncryptionKeyText).value_or(L"<none>"));
}

TEST(SsoTokenEncryption, EachBlobIsNewAndOnlyItsKeyTextOpensIt)
{
    SsoTokenEncryption encryption;
    const Bytes first = ToBytes(encryption.EncryptLoginToken(L"token", L"key"));
    const Bytes second = ToBytes(encryption.EncryptLoginToken(L"token", L"key"));
    // The record of L"token" takes 3 + 4 + 12 + 6 = 25 bytes and is padded to 32. Fatal, because
    // the slices below need at least 16 bytes.
    ASSERT_EQ(16u + 16u + 32u, first.size());
    EXPECT_NE(Hex(first), Hex(second));
    // The whole blobs would differ through a new IV alone. Comparing the first 16 bytes shows that
    // the salt is new as well.
    EXPECT_NE(Hex(Bytes(first.begin(), first.begin() + 16)), Hex(Bytes(second.begin(), second.begin() + 16)));
    EXPECT_EQ(L"token", encryption.DecryptLoginToken(Tuple(first), L"key").value_or(L""));
    EXPECT_EQ(L"token", encryption.DecryptLoginToken(Tuple(second), L"key").value_or(L""));

    qxtestlog::LogCapture log;
    EXPECT_FALSE(encryption.DecryptLoginToken(Tuple(first), L"other key"));
    // Usually the padding check refuses; when the last block happens to pass
    // it, the record does not parse.
    EXPECT_TRUE(log.Contains("Failed to decrypt login token!") || log.Contains("SsoTokenEncryption::DecodeTokenData"));
    EXPECT_FALSE(log.Contains("other key"));
}

// A blob encrypted from the given plaintext with a known key, as the peer
// would write it.
Bytes BlobOf(const Bytes& plaintext, const std::string& keyText)
{
    // Fixed values will do, since the cases built on this differ only in their plaintext.
    const std::string salt = "00112233445566778899aabbccddeeff";
    const std::string iv = "0f0e0d0c0b0a09080706050403020100";
    // The peer derives the key and prints it as hex, the form that openssl's -K option takes.
    const cryptotest::ToolResult key = cryptotest::RunPython("sso_token_blob.py", "key '" + keyText + "' " + salt);
    const cryptotest::ToolResult enc =
        cryptotest::RunTool("openssl enc -aes-256-cbc -K " + Trimmed(key.output) + " -iv " + iv, plaintext);
    Bytes blob = FromHex(salt + iv);
    blob.insert(blob.end(), enc.output.begin(), enc.output.end());
    return blob;
}

TEST(SsoTokenEncryption, MalformedBlobsAndRecordsGiveNothingWithTheirLine)
{
    SsoTokenEncryption encryption;
    const Bytes good = ToBytes(encryption.EncryptLoginToken(L"token", L"key"));
    // 63 bytes instead of 64, which leaves 31 bytes of ciphertext, no multiple of the 16-byte
    // block.
    Bytes cut = good;
    cut.pop_back();
    // A valid record of 17 bytes with one more behind it. It is encrypted correctly, so the
    // refusal has to come from the parser.
    Bytes trailing = TokenRecord(L"t");
    trailing.push_back(0);

    // Each of these three records breaks one rule and keeps the others: the first has the wrong
    // type, the second lacks the token, the third has the wrong class.
    qxhelper::BCommand otherType(205);
    otherType.SetCommandClass(66);
    otherType.AddParamString(1, L"token");
    qxhelper::BCommand noToken(204);
    noToken.SetCommandClass(66);
    qxhelper::BCommand otherClass(204);
    otherClass.SetCommandClass(65);
    otherClass.AddParamString(1, L"token");

    // The expected line tells which stage refused. Below 16 bytes there is no full salt, and 64 *
    // 1024 + 32 bytes is too long; both stop at the length check. A bare salt gets as far as
    // parsing, where the record is missing. With 17 bytes the IV is incomplete, and with 47 the
    // ciphertext has only 15 bytes, so decryption fails.
    const struct
    {
        const char* what;
        Bytes blob;
        const char* line;
    } cases[] = {
        {"empty", Bytes(), "Malformed input data!"},
        {"15 bytes", Bytes(15, 1), "Malformed input data!"},
        {"salt only", Bytes(16, 1), "Failed to deserialize token data!"},
        {"17 bytes", Bytes(17, 1), "Failed to decrypt login token!"},
        {"47 bytes", Bytes(good.begin(), good.begin() + 47), "Failed to decrypt login token!"},
        {"not whole blocks", cut, "Failed to decrypt login token!"},
        {"over 64 KiB", Bytes(64 * 1024 + 16 + 16, 1), "Malformed input data!"},
        {"trailing bytes in the record", BlobOf(trailing, "key"), "Failed to deserialize token data!"},
        {"other type", BlobOf(ToBytes(otherType.Serialize()), "key"), "Wrong command class/type of token data!"},
        {"other class", BlobOf(ToBytes(otherClass.Serialize()), "key"), "Wrong command class/type of token data!"},
        {"no parameter 1", BlobOf(ToBytes(noToken.Serialize()), "key"), "Malformed token data!"},
    };
    for (const auto& c : cases)
    {
        // A new capture for each case, so that a line logged by an earlier case cannot satisfy
        // this one.
        qxtestlog::LogCapture log;
        EXPECT_FALSE(encryption.DecryptLoginToken(Tuple(c.blob), L"key")) << c.what;
        EXPECT_TRUE(log.Contains(c.line)) << c.what << ": " << log.Since();
    }
}

TEST(SsoTokenEncryption, NoTokenIsEncryptedUnderAnEmptyKeyText)
{
    SsoTokenEncryption encryption;
    qxtestlog::LogCapture log;
    // The first tuple element is the length, so 0 means that no blob was produced. Callers learn
    // of the failure from that and not from an exception.
    EXPECT_EQ(0u, std::get<0>(encryption.EncryptLoginToken(L"secret token", L"")));
    EXPECT_TRUE(log.Contains("SsoTokenEncryption::EncryptLoginToken(): Failed to encrypt login token!"));
    EXPECT_FALSE(log.Contains("secret token"));
}

} // namespace
