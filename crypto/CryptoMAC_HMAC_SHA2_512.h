#pragma once

#include "crypto/CryptoMAC.h"

namespace qxencrypt
{

// HMAC with SHA-512: 64-byte result, any key length.
class CryptoMAC_HMAC_SHA2_512 : public CryptoMAC
{
public:
    explicit CryptoMAC_HMAC_SHA2_512(const boost::shared_ptr<ICryptoKey>& key);
};

} // namespace qxencrypt
