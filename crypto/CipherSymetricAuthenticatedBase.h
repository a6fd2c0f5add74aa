#pragma once

#include <memory>
#include <string>

#include <cryptopp/authenc.h>

#include "crypto/CipherBase.h"
#include "crypto/CryptoBytes.h"
#include "crypto/SimpleCipher.h"

namespace qxencrypt
{

class CryptoKeyAES;

// AES in an authenticated mode. Output: u32 LE nonce length, the nonce, the
// ciphertext and the 16-byte tag; no associated data. A changed byte anywhere
// after the length field fails verification (CryptoException code 11).
class CipherSymetricAuthenticatedBase : public CipherBase, public SimpleCipher
{
public:
    static constexpr std::size_t TagLength = 16;

    using ICipher::Decrypt;
    using ICipher::Encrypt;
    using SimpleCipher::Decrypt;
    using SimpleCipher::Encrypt;
    qxhelper::ByteArrayTuple Encrypt(const qxhelper::ByteArrayTuple& plaintext,
                                     const IRandomSource& source) const override;
    qxhelper::ByteArrayTuple Decrypt(const qxhelper::ByteArrayTuple& ciphertext,
                                     const IRandomSource& source) const override;

    virtual std::size_t GetNonceLength() const = 0;
    virtual std::size_t GetTagLength() const = 0;
    virtual std::string GetName() const = 0;

protected:
    // Accepts AES keys (types 2 and 6); anything else is CryptoException code 6.
    explicit CipherSymetricAuthenticatedBase(const boost::shared_ptr<ICryptoKey>& key);

    // The nonce must have exactly GetNonceLength bytes (code 3 otherwise).
    qxhelper::ByteArrayTuple EncryptInternal(const qxhelper::ByteArrayTuple& plaintext,
                                             const qxhelper::ByteArrayTuple& nonce) const override;
    qxhelper::ByteArrayTuple DecryptInternal(const qxhelper::ByteArrayTuple& ciphertextWithTag,
                                             const qxhelper::ByteArrayTuple& nonce) const override;

    virtual std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateEncryptor() const = 0;
    virtual std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateDecryptor() const = 0;

private:
    qxhelper::ByteArrayTuple EncryptView(Detail::ByteView plaintext, Detail::ByteView nonce) const;
    qxhelper::ByteArrayTuple DecryptView(Detail::ByteView ciphertextWithTag, Detail::ByteView nonce) const;

    const CryptoKeyAES* m_aesKey = nullptr;
};

} // namespace qxencrypt
