/*
 * Supplies the base class with HMAC over SHA-512; the base checks and sets the key.
 */
#include "crypto/CryptoMAC_HMAC_SHA2_512.h"

#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

namespace qxencrypt
{

CryptoMAC_HMAC_SHA2_512::CryptoMAC_HMAC_SHA2_512(const boost::shared_ptr<ICryptoKey>& key)
    : CryptoMAC(key, std::make_unique<CryptoPP::HMAC<CryptoPP::SHA512>>())
{
}

} // namespace qxencrypt
