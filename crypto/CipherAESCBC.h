#pragma once

#include <cryptopp/secblock.h>

#include "crypto/CipherBase.h"
#include "crypto/CryptoBytes.h"

namespace qxencrypt
{

class CryptoKeyAES;

// AES-CBC with PKCS #7 padding: IV (16) followed by the ciphertext,
// 16 + 16 * (floor(n / 16) + 1) bytes; an empty plaintext stays empty.
class CipherAESCBC : public CipherBase
{
public:
    // Accepts AES keys (types 2 and 6); anything else is CryptoException code 6.
    explicit CipherAESCBC(const boost::shared_ptr<ICryptoKey>& key);

    using ICipher::Decrypt;
    using ICipher::Encrypt;
    qxhelper::ByteArrayTuple Encrypt(const qxhelper::ByteArrayTuple& plaintext,
                                     const IRandomSource& source) const override;
    qxhelper::ByteArrayTuple Decrypt(const qxhelper::ByteArrayTuple& ciphertext,
                                     const IRandomSource& source) const override;

    qxhelper::ByteArrayTuple EncryptInternal(const qxhelper::ByteArrayTuple& plaintext,
                                             const CryptoPP::SecByteBlock& key, const IRandomSource& source) const;
    qxhelper::ByteArrayTuple DecryptInternal(const qxhelper::ByteArrayTuple& ciphertext,
                                             const CryptoPP::SecByteBlock& key, const IRandomSource& source) const;

protected:
    struct UncheckedKey
    {
    };
    // For the password cipher, whose key is not an AES key.
    CipherAESCBC(const boost::shared_ptr<ICryptoKey>& key, UncheckedKey);

    static qxhelper::ByteArrayTuple EncryptView(Detail::ByteView plaintext, const CryptoPP::SecByteBlock& key,
                                                const IRandomSource& source);
    static qxhelper::ByteArrayTuple DecryptView(Detail::ByteView ciphertext, const CryptoPP::SecByteBlock& key);

private:
    const CryptoKeyAES* m_aesKey = nullptr;
};

} // namespace qxencrypt
