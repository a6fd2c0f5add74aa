/*
 * Plugs GCM into the shared authenticated cipher, which does the key check, layout and tag
 * handling and calls back here for what differs between modes.
 */
#pragma once

#include "crypto/CipherSymetricAuthenticatedBase.h"

namespace qxencrypt
{

// GCM over AES (2K tables); nonce 12 bytes, tag 16.
class CipherAESGCM : public CipherSymetricAuthenticatedBase
{
public:
    explicit CipherAESGCM(const boost::shared_ptr<ICryptoKey>& key) : CipherSymetricAuthenticatedBase(key) {}

    // GCM places a 12-byte nonce directly in its first counter block; other lengths would be
    // hashed first.
    std::size_t GetNonceLength() const override { return 12; }
    std::size_t GetTagLength() const override { return TagLength; }
    std::string GetName() const override { return "CipherAESGCM"; }

protected:
    std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateEncryptor() const override;
    std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateDecryptor() const override;
};

} // namespace qxencrypt
