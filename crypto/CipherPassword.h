#pragma once

#include "crypto/CipherAESCBC.h"

namespace qxencrypt
{

class CryptoKeyPassword;

// AES-CBC under a key derived from a password key with PBKDF2-HMAC-SHA512.
// Output: u16 LE header length (8), iteration count (2048), derived key
// length (16), salt length (16), then the salt and the AES-CBC result. Other
// clients read this header, so the low iteration count stays; the header
// carries it, so decryption follows whatever count a writer used.
class CipherPassword : public CipherAESCBC
{
public:
    static constexpr std::uint16_t Iterations = 2048;
    static constexpr std::uint16_t DerivedKeyLength = 16;
    static constexpr std::uint16_t SaltLength = 16;

    // Accepts password keys (type 3); anything else is CryptoException code 6.
    explicit CipherPassword(const boost::shared_ptr<ICryptoKey>& key);

    using ICipher::Decrypt;
    using ICipher::Encrypt;
    qxhelper::ByteArrayTuple Encrypt(const qxhelper::ByteArrayTuple& plaintext,
                                     const IRandomSource& source) const override;
    qxhelper::ByteArrayTuple Decrypt(const qxhelper::ByteArrayTuple& ciphertext,
                                     const IRandomSource& source) const override;

private:
    CryptoPP::SecByteBlock DeriveKey(Detail::ByteView salt, std::uint32_t iterations, std::uint64_t length) const;

    const CryptoKeyPassword* m_passwordKey = nullptr;
};

} // namespace qxencrypt
