/*
 * Compares two AES-CBC formats with the openssl command line. The settings form uses a configured
 * key and IV, fills the last block with zeros and is deterministic; a non-zero variant replaces
 * the start of the key. The padded form puts a fresh IV in front of the ciphertext and uses
 * padding that can be removed again. Key and IV of the settings form are shared state in
 * CryptoConfiguration, so a test that changes them has to reset them before others run.
 */
#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "crypto/CEncryptionError.h"
#include "crypto/CryptoConfiguration.h"
#include "crypto/SettingsByteArrayEncryption.h"

using namespace cryptotest;
using qxencrypt::DecryptByteArrayWithPadding;
using qxencrypt::DecryptSettingsByteArray;
using qxencrypt::EncryptByteArrayWithPadding;
using qxencrypt::EncryptSettingsByteArray;

namespace
{

// Both defaults have to match what CryptoConfiguration falls back to, since the tests hand them to
// openssl and expect the ciphertext our code makes without being given a key.
const char* DefaultKey = "5e1c0a7b93d24f68b0e7c1a9d3f52e84";
const char* DefaultIv = "c7a3e91f04b86d25f1e0a4b7c9d36e12";

// With -nopad openssl neither adds nor removes padding, so the input must already be a multiple of
// 16 bytes; callers fill it with zeros first.
Bytes OpensslNoPad(const char* key, const char* iv, const Bytes& input, bool decrypt)
{
    const ToolResult r = RunTool(std::string("openssl enc -aes-128-cbc -nopad ") + (decrypt ? "-d " : "") + "-K " +
                                     key + " -iv " + iv,
                                 input);
    EXPECT_EQ(r.status, 0);
    return r.output;
}

// A literal result ties down key, IV and zero fill together without help from openssl. If it
// changes, values stored earlier can no longer be read.
TEST(SettingsByteArray, FixedKeyKnownAnswer)
{
    const auto out = EncryptSettingsByteArray(reinterpret_cast<const std::uint8_t*>("hello"), 5, 0);
    EXPECT_EQ(Hex(out), "a7e132fb9b23d98e4fac95addb37d74d");
}

TEST(SettingsByteArray, FixedKeyMatchesOpensslForSeveralLengths)
{
    for (std::size_t length : {1u, 15u, 16u, 17u, 32u, 100u})
    {
        Bytes input(length);
        // Multiplying by 7 gives a different byte at each position, so a swapped or repeated block
        // would show.
        for (std::size_t i = 0; i < length; ++i)
            input[i] = static_cast<std::uint8_t>(i * 7 + 1);
        const Bytes ours = ToBytes(EncryptSettingsByteArray(input.data(), input.size(), 0));
        // Rounds up to whole blocks without adding one to a full block: 15 and 16 give 16, 17
        // gives 32 and 100 gives 112.
        ASSERT_EQ(ours.size(), (length + 15) / 16 * 16) << length;
        Bytes padded = input;
        padded.resize(ours.size(), 0);
        EXPECT_EQ(Hex(ours), Hex(OpensslNoPad(DefaultKey, DefaultIv, padded, false))) << length;

        const Bytes back = ToBytes(DecryptSettingsByteArray(ours.data(), ours.size(), 0));
        // Decryption returns the zero fill as well. The form does not record the original length,
        // so a caller that needs it has to keep it elsewhere.
        EXPECT_EQ(Hex(back), Hex(padded)) << length;
    }
}

TEST(SettingsByteArray, FixedKeyEdges)
{
    EXPECT_EQ(std::get<0>(EncryptSettingsByteArray(nullptr, 0, 0)), 0u);
    // The length decides, not the pointer: zero bytes from a valid address still give an empty
    // result with a null pointer.
    EXPECT_FALSE(std::get<1>(EncryptSettingsByteArray(reinterpret_cast<const std::uint8_t*>("x"), 0, 0)));
    // Deterministic: the stored form of a value never changes.
    const std::uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(Hex(EncryptSettingsByteArray(data, 3, 0)), Hex(EncryptSettingsByteArray(data, 3, 0)));
    // The caller guarantees whole blocks; anything else is refused, never read past.
    const Bytes odd(17, 0);
    EXPECT_THROW(DecryptSettingsByteArray(odd.data(), odd.size(), 0), qxhelper::CEncryptionError);
}

TEST(SettingsByteArray, VariantKeyIsValueThenTwelveKeyBytes)
{
    const std::uint32_t variant = 0x04030201;
    // The variant goes in low byte first, so 0x04030201 becomes 01 02 03 04. The first 24 hex
    // digits of the default key add 12 bytes, which makes 16 in all.
    const std::string variantKey = std::string("01020304") + std::string(DefaultKey).substr(0, 24);
    // Exactly 16 characters, so no zero fill is involved and decryption must return the input
    // unchanged.
    const Bytes input = ToBytes(std::string("variant-key test"));
    const Bytes ours = ToBytes(EncryptSettingsByteArray(input.data(), input.size(), variant));
    EXPECT_EQ(Hex(ours), Hex(OpensslNoPad(variantKey.c_str(), DefaultIv, input, false)));
    EXPECT_NE(Hex(ours), Hex(EncryptSettingsByteArray(input.data(), input.size(), 0)));
    EXPECT_EQ(Hex(DecryptSettingsByteArray(ours.data(), ours.size(), variant)), Hex(input));
}

TEST(SettingsByteArray, KeyAndIvComeFromConfiguration)
{
    const char* otherKey = "000102030405060708090a0b0c0d0e0f";
    const char* otherIv = "f0e0d0c0b0a090807060504030201000";
    qxencrypt::CryptoConfiguration::SetSettingsKeyAndIv(otherKey, otherIv);
    const Bytes input = ToBytes(std::string("hello"));
    Bytes padded = input;
    padded.resize(16, 0);
    const Bytes ours = ToBytes(EncryptSettingsByteArray(input.data(), input.size(), 0));
    // Reset before the comparison, which needs only the bytes already made and the local key and
    // IV.
    qxencrypt::CryptoConfiguration::ResetToDefaults();
    EXPECT_EQ(Hex(ours), Hex(OpensslNoPad(otherKey, otherIv, padded, false)));

    EXPECT_THROW(qxencrypt::CryptoConfiguration::SetSettingsKeyAndIv("00", otherIv), qxhelper::CEncryptionError);
    EXPECT_THROW(qxencrypt::CryptoConfiguration::SetSettingsKeyAndIv(std::string(otherKey) + "00", otherIv),
                 qxhelper::CEncryptionError);
    // Here the key is valid and only the IV is not. The default ciphertext below shows that
    // neither half was taken over, so a refused call leaves the configuration as it was.
    EXPECT_THROW(qxencrypt::CryptoConfiguration::SetSettingsKeyAndIv(otherKey, std::string(32, 'g')),
                 qxhelper::CEncryptionError);
    EXPECT_EQ(Hex(EncryptSettingsByteArray(input.data(), 5, 0)), "a7e132fb9b23d98e4fac95addb37d74d");
}

TEST(PaddedByteArray, RoundTripsWithOpensslBothWays)
{
    const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    for (std::size_t length : {1u, 15u, 16u, 33u})
    {
        const Bytes plain(length, static_cast<std::uint8_t>(0x40 + length));
        const Bytes ours = ToBytes(EncryptByteArrayWithPadding(Tuple(plain), Tuple(key)));
        // 16 bytes of IV, then the padded text. Padding adds at least one byte, so a full block
        // grows by another: 15 bytes give 32 in total, 16 give 48 and 33 give 64.
        ASSERT_EQ(ours.size(), 16 + 16 * (length / 16 + 1)) << length;
        const std::string iv = Hex(Bytes(ours.begin(), ours.begin() + 16));
        const ToolResult peer =
            RunTool("openssl enc -d -aes-256-cbc -K " + Hex(key) + " -iv " + iv, Bytes(ours.begin() + 16, ours.end()));
        EXPECT_EQ(peer.status, 0);
        EXPECT_EQ(Hex(peer.output), Hex(plain)) << length;

        // IV followed by what openssl writes is what we read.
        const std::string theirIv = "00112233445566778899aabbccddeeff";
        const ToolResult theirs = RunTool("openssl enc -aes-256-cbc -K " + Hex(key) + " -iv " + theirIv, plain);
        Bytes input = FromHex(theirIv);
        input.insert(input.end(), theirs.output.begin(), theirs.output.end());
        EXPECT_EQ(Hex(DecryptByteArrayWithPadding(Tuple(input), Tuple(key))), Hex(plain)) << length;
    }
}

TEST(PaddedByteArray, FreshIvEachTimeAndEmptyStaysEmpty)
{
    const Bytes key(16, 0x11);
    const Bytes plain = ToBytes(std::string("same input"));
    EXPECT_NE(Hex(EncryptByteArrayWithPadding(Tuple(plain), Tuple(key))),
              Hex(EncryptByteArrayWithPadding(Tuple(plain), Tuple(key))));
    // Empty input yields no IV and no padding block, and decryption accepts that empty form
    // instead of calling it too short.
    EXPECT_EQ(std::get<0>(EncryptByteArrayWithPadding(qxhelper::ByteArrayTuple(), Tuple(key))), 0u);
    EXPECT_EQ(std::get<0>(DecryptByteArrayWithPadding(qxhelper::ByteArrayTuple(), Tuple(key))), 0u);
}

// The shortest valid input is 32 bytes, an IV and one block. 31 bytes break both rules but are
// reported as too short, which fixes the order of the two checks; 33 reach the block size check.
TEST(PaddedByteArray, RefusalsInOrder)
{
    const Bytes key(32, 0x22);
    struct Case
    {
        Bytes input;
        const char* message;
    };
    Bytes badPadding(32, 0);
    const Case cases[] = {
        {Bytes(16, 1), "DecryptByteArrayWithPadding: Invalid Ciphertext, ciphertext too short"},
        {Bytes(31, 1), "DecryptByteArrayWithPadding: Invalid Ciphertext, ciphertext too short"},
        {Bytes(33, 1), "DecryptByteArrayWithPadding: Invalid Ciphertext length, not multiple of blocksize : 33"},
    };
    for (const auto& c : cases)
    {
        try
        {
            DecryptByteArrayWithPadding(Tuple(c.input), Tuple(key));
            ADD_FAILURE() << c.message;
        }
        catch (const qxhelper::CEncryptionError& e)
        {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    const Bytes sealed = ToBytes(EncryptByteArrayWithPadding(Tuple(Bytes(20, 5)), Tuple(key)));
    ExpectRefusedUnderOtherKeys(
        [&](int i) -> std::optional<std::string>
        {
            try
            {
                // Key i consists of 32 bytes of value i + 1, so i = 33 would be the real key 0x22.
                // A wrong key can also leave valid padding by chance, and then the callback
                // answers nullopt.
                DecryptByteArrayWithPadding(Tuple(sealed), Tuple(Bytes(32, static_cast<std::uint8_t>(i + 1))));
            }
            catch (const qxhelper::CEncryptionError& e)
            {
                return std::string(e.what());
            }
            return std::nullopt;
        });
    // 10 bytes is no AES key length; only 16, 24 and 32 are.
    EXPECT_THROW(EncryptByteArrayWithPadding(Tuple(Bytes(3, 1)), Tuple(Bytes(10, 1))), qxhelper::CEncryptionError);
}

} // namespace
