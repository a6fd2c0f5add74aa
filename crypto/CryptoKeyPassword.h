#pragma once

#include <string>

#include <cryptopp/secblock.h>

#include "crypto/CryptoKey.h"

namespace qxencrypt
{

// Password key, type 3, always a wrapping key: the SHA-512 digest of the
// UTF-8 password. Ciphers derive their working keys from it; it never leaves
// the process.
class CryptoKeyPassword : public CryptoKey
{
public:
    // Throws CryptoException code 3 when a non-empty password cannot be
    // converted to UTF-8: deriving from the empty password instead would
    // quietly protect data with a known key.
    explicit CryptoKeyPassword(const std::wstring& password);

    const CryptoPP::SecByteBlock& GetSecret() const { return m_secret; }

    qxhelper::ByteArrayTuple ExportKey() const override;
    qxhelper::ByteArrayTuple ExportPublicKey() const override;

private:
    CryptoPP::SecByteBlock m_secret;
};

} // namespace qxencrypt
