/*
 * Runs two kinds of AES-CBC over byte arrays and keeps no state between calls. The fixed-key
 * functions meet in RunFixedKey, which copies the input into a zeroed buffer and transforms it
 * there in place; they differ only in direction and in how the output length is found. The padding
 * functions draw or read an IV in front of the ciphertext and turn Crypto++ exceptions into
 * CEncryptionError.
 */
#include "crypto/SettingsByteArrayEncryption.h"

#include <boost/format.hpp>
#include <cryptopp/secblock.h>

#include "crypto/AesCbc.h"
#include "crypto/AutoSeededPool.h"
#include "crypto/CEncryptionError.h"
#include "crypto/CryptoBytes.h"
#include "crypto/CryptoConfiguration.h"

namespace qxencrypt
{
namespace
{

constexpr std::size_t kAesBlock = 16;

// Variant 0 gives the configured key unchanged; other values give a 16-byte key of their own.
CryptoPP::SecByteBlock SettingsKey(std::uint32_t variant)
{
    CryptoPP::SecByteBlock key = CryptoConfiguration::GetSettingsKey();
    if (variant != 0)
    {
        // The lowest byte goes first whatever the machine's byte order: variant 0x01020304 starts
        // the key with 04 03 02 01.
        CryptoPP::SecByteBlock mixed(kAesBlock);
        for (int i = 0; i < 4; ++i)
            mixed[i] = static_cast<std::uint8_t>(variant >> (8 * i));
        // Needs at least 12 bytes in the configured key; whatever follows them does not reach the
        // mixed key.
        std::copy(key.begin(), key.begin() + 12, mixed.begin() + 4);
        key.swap(mixed);
    }
    return key;
}

qxhelper::ByteArrayTuple RunFixedKey(const std::uint8_t* bytes, std::uint64_t length, std::uint64_t outLength,
                                     std::uint32_t variant, bool encrypt)
{
    // A null pointer gives an empty result even when the length is not zero, so callers cannot
    // tell it from empty input.
    if (outLength == 0 || bytes == nullptr)
        return qxhelper::ByteArrayTuple();
    qxhelper::ByteArrayTuple result = qxhelper::CreateZeroedByteArrayTuple(outLength);
    std::uint8_t* out = std::get<1>(result).get();
    // Needs outLength to be at least length. The bytes past length stay zero from the allocation
    // and are the padding.
    std::copy(bytes, bytes + length, out);
    const CryptoPP::SecByteBlock key = SettingsKey(variant);
    const CryptoPP::SecByteBlock iv = CryptoConfiguration::GetSettingsIv();
    const Detail::ByteView keyView(key.data(), key.size());
    const Detail::ByteView ivView(iv.data(), iv.size());
    if (encrypt)
        Detail::AesCbcEncryptInPlace(keyView, ivView, out, static_cast<std::size_t>(outLength));
    else
        Detail::AesCbcDecryptInPlace(keyView, ivView, out, static_cast<std::size_t>(outLength));
    return result;
}

} // namespace

qxhelper::ByteArrayTuple EncryptSettingsByteArray(const std::uint8_t* bytes, std::uint64_t length,
                                                  std::uint32_t variant)
{
    // Rounds up to whole blocks: 17 becomes 32, 16 stays 16 and 0 stays 0, which RunFixedKey
    // answers with an empty result. The original length is not recorded, so a caller that needs it
    // must keep it.
    const std::uint64_t rounded = (length + kAesBlock - 1) / kAesBlock * kAesBlock;
    return RunFixedKey(bytes, length, rounded, variant, true);
}

qxhelper::ByteArrayTuple DecryptSettingsByteArray(const std::uint8_t* bytes, std::uint64_t length,
                                                  std::uint32_t variant)
{
    if (length % kAesBlock != 0)
        throw qxhelper::CEncryptionError(
            (boost::format("DecryptSettingsByteArray: Invalid Ciphertext length, not multiple of blocksize : %1%")
             % length).str());
    return RunFixedKey(bytes, length, length, variant, false);
}

qxhelper::ByteArrayTuple EncryptByteArrayWithPadding(const qxhelper::ByteArrayTuple& plaintext,
                                                     const qxhelper::ByteArrayTuple& key)
{
    const Detail::ByteView input(plaintext);
    if (input.empty())
        return qxhelper::ByteArrayTuple();
    try
    {
        // A new IV for each call makes equal plaintexts under one key encrypt differently.
        std::uint8_t iv[kAesBlock];
        Detail::NewAutoSeededPool()->GenerateBlock(iv, kAesBlock);
        const CryptoPP::SecByteBlock body =
            Detail::AesCbcEncryptPadded(Detail::ByteView(key), Detail::ByteView(iv, kAesBlock), input);
        // PKCS #7 adds at least one byte, so a 16-byte plaintext has a 32-byte body and a 48-byte
        // result.
        qxhelper::ByteArrayTuple result = qxhelper::CreateByteArrayTuple(kAesBlock + body.size());
        std::copy(iv, iv + kAesBlock, std::get<1>(result).get());
        std::copy(body.begin(), body.end(), std::get<1>(result).get() + kAesBlock);
        return result;
    }
    catch (const CryptoPP::Exception& e)
    {
        throw qxhelper::CEncryptionError("EncryptByteArrayWithPadding: error: " + Detail::Quoted(e.what()));
    }
}

qxhelper::ByteArrayTuple DecryptByteArrayWithPadding(const qxhelper::ByteArrayTuple& ciphertext,
                                                     const qxhelper::ByteArrayTuple& key)
{
    const Detail::ByteView input(ciphertext);
    if (input.empty())
        return qxhelper::ByteArrayTuple();
    // Even one byte of plaintext fills a padded block, so the shortest valid input is the IV plus
    // one block, 32 bytes.
    if (input.size < 2 * kAesBlock)
        throw qxhelper::CEncryptionError("DecryptByteArrayWithPadding: Invalid Ciphertext, ciphertext too short");
    if (input.size % kAesBlock != 0)
        throw qxhelper::CEncryptionError(
            (boost::format("DecryptByteArrayWithPadding: Invalid Ciphertext length, not multiple of blocksize : %1%")
             % input.size).str());
    try
    {
        const CryptoPP::SecByteBlock plain =
            Detail::AesCbcDecryptPadded(Detail::ByteView(key), input.sub(0, kAesBlock), input.from(kAesBlock));
        return Detail::ToTuple(plain);
    }
    catch (const CryptoPP::Exception& e)
    {
        throw qxhelper::CEncryptionError("StoredDataCipherAES: Invalid Ciphertext, error: " + Detail::Quoted(e.what()));
    }
}

} // namespace qxencrypt
