#pragma once

#include <cryptopp/rsa.h>

#include "crypto/CryptoKey.h"
#include "crypto/IRandomSource.h"

namespace qxencrypt
{

// RSA key pair or public key, type 1. Blobs carry it packed: an inner header
// of four u16 LE (8, modulus length, public-exponent length, private-exponent
// length; 0 for a public key) and the three integers as minimal big-endian.
class CryptoKeyRSA : public CryptoKey
{
public:
    static constexpr unsigned int NewKeyBits = 2048;
    // Largest modulus accepted from a blob. Blobs come from outside; a huge
    // modulus would stall every operation on it.
    static constexpr std::size_t MaxModulusBytes = 1024;

    // New 2048-bit pair (public exponent 17), regenerated until it passes
    // the library's level-3 validation.
    CryptoKeyRSA(bool wrapping, const IRandomSource& source);
    // Imported from a blob and validated at level 3 with a generator of source.
    CryptoKeyRSA(const qxhelper::ByteArrayTuple& blob, const IRandomSource& source);

    const CryptoPP::RSA::PublicKey& GetPublicKey() const { return m_publicKey; }
    // Only meaningful when IsPrivateKey().
    const CryptoPP::RSA::PrivateKey& GetPrivateKey() const { return m_privateKey; }

    // Refused with CryptoException code 3 for a key without its private part.
    qxhelper::ByteArrayTuple ExportKey() const override;
    qxhelper::ByteArrayTuple ExportPublicKey() const override;

protected:
    // An empty key of the given type, for keys built from known values.
    CryptoKeyRSA(std::int32_t keyType, bool wrapping);
    void SetPublicKey(const CryptoPP::Integer& modulus, const CryptoPP::Integer& exponent);

private:
    qxhelper::ByteArrayTuple Pack(bool withPrivate) const;
    void Unpack(Detail::ByteView payload);

    CryptoPP::RSA::PrivateKey m_privateKey;
    CryptoPP::RSA::PublicKey m_publicKey;
};

} // namespace qxencrypt
