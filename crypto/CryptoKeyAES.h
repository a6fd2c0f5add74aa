#pragma once

#include <cryptopp/secblock.h>

#include "crypto/CryptoKey.h"
#include "crypto/IRandomSource.h"

namespace qxencrypt
{

// AES key of 16, 24 or 32 bytes (new keys: 32), type 2.
class CryptoKeyAES : public CryptoKey
{
public:
    static constexpr std::size_t NewKeyLength = 32;

    // New key from one generator of the source.
    CryptoKeyAES(const IRandomSource& source, bool wrapping);
    // New key from the first 32 bytes of randomData (at least 32 needed).
    CryptoKeyAES(const qxhelper::ByteArrayTuple& randomData, bool wrapping);
    // Imported from a blob.
    explicit CryptoKeyAES(const qxhelper::ByteArrayTuple& blob);

    const CryptoPP::SecByteBlock& GetKeyBytes() const { return m_key; }

    qxhelper::ByteArrayTuple ExportKey() const override;
    qxhelper::ByteArrayTuple ExportPublicKey() const override;

private:
    CryptoPP::SecByteBlock m_key;
};

} // namespace qxencrypt
