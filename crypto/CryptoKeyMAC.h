#pragma once

#include <cryptopp/secblock.h>

#include "crypto/CryptoKey.h"

namespace qxencrypt
{

// Raw key of a message-authentication code, type 7; never a wrapping key.
class CryptoKeyMAC : public CryptoKey
{
public:
    CryptoKeyMAC(const std::uint8_t* data, std::size_t size);
    // Imported from a blob.
    explicit CryptoKeyMAC(const qxhelper::ByteArrayTuple& blob);

    const CryptoPP::SecByteBlock& GetKeyBytes() const { return m_key; }

    qxhelper::ByteArrayTuple ExportKey() const override;
    qxhelper::ByteArrayTuple ExportPublicKey() const override;

private:
    CryptoPP::SecByteBlock m_key;
};

} // namespace qxencrypt
