/*
 * Encrypts with AES-CBC under a key derived from a password and a random salt, and stores the salt
 * and the derivation numbers in front of the body. Encrypt writes this class's constants into that
 * header, while Decrypt reads the values back, so it also opens blobs with another count, key size
 * or salt length. Both go through DeriveKey and then the static CBC helpers inherited from
 * CipherAESCBC.
 */
#include "crypto/CipherPassword.h"

#include <algorithm>

#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include "crypto/CryptoException.h"
#include "crypto/CryptoKeyPassword.h"
#include "crypto/StoredDataKey.h"

namespace qxencrypt
{

// The base's public constructor would refuse a password key, hence UncheckedKey.
CipherPassword::CipherPassword(const boost::shared_ptr<ICryptoKey>& key) : CipherAESCBC(key, UncheckedKey())
{
    // KeyTypeIs compares against two types; giving the same one twice tests for just that type.
    m_passwordKey = KeyTypeIs(KeyTypePassword, KeyTypePassword) ? dynamic_cast<const CryptoKeyPassword*>(key.get())
                                                                 : nullptr;
    if (!m_passwordKey)
        throw CryptoException("StoredDataCipherPassword: Non Password key in Password crypto",
                              CryptoException::WrongKeyOrLibraryFailure);
}

CryptoPP::SecByteBlock CipherPassword::DeriveKey(Detail::ByteView salt, std::uint32_t iterations,
                                                 std::uint64_t length) const
{
    // Only an AES key opens the body. The length comes from the blob's
    // header: any other one would only make the derivation run, up to 65535
    // bytes of output at up to 65535 iterations each, before the body is
    // refused.
    if (length != 16 && length != 24 && length != 32)
        throw CryptoException("StoredDataKeyPassword:: invalid requested keylength",
                              CryptoException::InvalidCiphertext);
    // A count of 0 would mean "derive nothing"; no writer produces it.
    if (iterations == 0)
        throw CryptoException("StoredDataCipherPassword::Decrypt: invalid ciphertext",
                              CryptoException::InvalidCiphertext);
    const CryptoPP::SecByteBlock& secret = m_passwordKey->GetSecret();
    // The size chosen here decides whether the body uses AES-128, AES-192 or AES-256.
    CryptoPP::SecByteBlock derived(static_cast<std::size_t>(length));
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA512> pbkdf2;
    // The 0 is the library's purpose byte, which PBKDF2 does not use.
    pbkdf2.DeriveKey(derived.data(), derived.size(), 0, secret.data(), secret.size(), salt.data, salt.size,
                     iterations);
    return derived;
}

qxhelper::ByteArrayTuple CipherPassword::Encrypt(const qxhelper::ByteArrayTuple& plaintext,
                                                 const IRandomSource& source) const
{
    std::uint8_t salt[SaltLength];
    // A new salt for each call gives the same password a different AES key each time.
    source.CreateGenerator()->GenerateBlock(salt, SaltLength);
    const CryptoPP::SecByteBlock key = DeriveKey(Detail::ByteView(salt, SaltLength), Iterations, DerivedKeyLength);
    const qxhelper::ByteArrayTuple body = EncryptView(Detail::ByteView(plaintext), key, source);
    const Detail::ByteView bodyView(body);

    const std::size_t headerLength = StoredDataKey::HeaderLength;
    // Example: 5 plaintext bytes give a 32-byte body (IV and one block), so the blob has 8 + 16 +
    // 32 = 56 bytes.
    qxhelper::ByteArrayTuple result = qxhelper::CreateByteArrayTuple(headerLength + SaltLength + bodyView.size);
    std::uint8_t* p = std::get<1>(result).get();
    Detail::WriteU16LE(p, headerLength);
    Detail::WriteU16LE(p + 2, Iterations);
    Detail::WriteU16LE(p + 4, DerivedKeyLength);
    Detail::WriteU16LE(p + 6, SaltLength);
    std::copy(salt, salt + SaltLength, p + headerLength);
    // An empty plaintext has an empty body; the blob is then header and salt alone, 24 bytes, and
    // Decrypt turns it back into empty.
    if (!bodyView.empty())
        std::copy(bodyView.data, bodyView.data + bodyView.size, p + headerLength + SaltLength);
    return result;
}

qxhelper::ByteArrayTuple CipherPassword::Decrypt(const qxhelper::ByteArrayTuple& ciphertext,
                                                 const IRandomSource&) const
{
    const Detail::ByteView input(ciphertext);
    // The four u16 fields fill 8 bytes and must be present before any of them is read.
    if (input.size <= 7)
        throw CryptoException("StoredDataCipherPassword::Decrypt: invalid ciphertext",
                              CryptoException::InvalidCiphertext);
    const std::size_t headerLength = Detail::ReadU16LE(input.data);
    const std::uint16_t iterations = Detail::ReadU16LE(input.data + 2);
    const std::uint16_t keyLength = Detail::ReadU16LE(input.data + 4);
    const std::size_t saltLength = Detail::ReadU16LE(input.data + 6);
    // Both lengths are at most 65535, so the sum cannot overflow; the check keeps the salt and
    // body views inside the input.
    if (input.size < headerLength + saltLength)
        throw CryptoException("StoredDataCipherPassword::Decrypt: invalid ciphertext (too small)",
                              CryptoException::InvalidCiphertext);
    // The salt is found through the stored header length, so extra fields in a longer header are
    // skipped.
    const CryptoPP::SecByteBlock key = DeriveKey(input.sub(headerLength, saltLength), iterations, keyLength);
    return DecryptView(input.from(headerLength + saltLength), key);
}

} // namespace qxencrypt
