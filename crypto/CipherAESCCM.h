#pragma once

#include "crypto/CipherSymetricAuthenticatedBase.h"

namespace qxencrypt
{

// CCM over AES; nonce 13 bytes, tag 16. The 13-byte nonce leaves 2 bytes for
// the message length, so a message holds at most 65535 bytes.
class CipherAESCCM : public CipherSymetricAuthenticatedBase
{
public:
    explicit CipherAESCCM(const boost::shared_ptr<ICryptoKey>& key) : CipherSymetricAuthenticatedBase(key) {}

    std::size_t GetNonceLength() const override { return 13; }
    std::size_t GetTagLength() const override { return TagLength; }
    std::string GetName() const override { return "CipherAESCCM"; }

protected:
    std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateEncryptor() const override;
    std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateDecryptor() const override;
};

} // namespace qxencrypt
