#pragma once

#include "crypto/CipherBase.h"

namespace qxencrypt
{

class CryptoKeyRSA;

// RSAES-OAEP with SHA-1. The plaintext is cut into chunks of at most the
// scheme's maximum (modulus length - 42 bytes), each encrypted on its own;
// the ciphertext is the concatenation, one modulus length per chunk.
class CipherRSA : public CipherBase
{
public:
    // Accepts RSA keys (types 1 and 5); anything else is CryptoException code 6.
    explicit CipherRSA(const boost::shared_ptr<ICryptoKey>& key);

    using ICipher::Decrypt;
    using ICipher::Encrypt;
    qxhelper::ByteArrayTuple Encrypt(const qxhelper::ByteArrayTuple& plaintext,
                                     const IRandomSource& source) const override;
    // Needs the private part (code 3 otherwise, even for empty input).
    qxhelper::ByteArrayTuple Decrypt(const qxhelper::ByteArrayTuple& ciphertext,
                                     const IRandomSource& source) const override;

private:
    const CryptoKeyRSA* m_rsaKey = nullptr;
};

} // namespace qxencrypt
