#pragma once

#include "crypto/CryptoKeyRSA.h"

namespace qxencrypt
{

// One of the two well-known RSA public keys (type 5) to which a new account's
// key is escrowed: index 0 production, 1 test. The moduli are configuration
// (CryptoConfiguration); the public exponent is 65537.
class StoredDataMasterKey : public CryptoKeyRSA
{
public:
    // Throws CryptoException code 9 for an index other than 0 and 1.
    explicit StoredDataMasterKey(int index);

    // A master key never leaves the process as a blob.
    qxhelper::ByteArrayTuple ExportKey() const override;
    qxhelper::ByteArrayTuple ExportPublicKey() const override;
};

} // namespace qxencrypt
