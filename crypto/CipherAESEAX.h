/*
 * Plugs EAX into the shared authenticated cipher: the base class checks the key, lays out the
 * message and handles the tag, and asks this class for sizes, name and library objects.
 */
#pragma once

#include "crypto/CipherSymetricAuthenticatedBase.h"

namespace qxencrypt
{

// EAX over AES; nonce 16 bytes, tag 16.
class CipherAESEAX : public CipherSymetricAuthenticatedBase
{
public:
    explicit CipherAESEAX(const boost::shared_ptr<ICryptoKey>& key) : CipherSymetricAuthenticatedBase(key) {}

    std::size_t GetNonceLength() const override { return 16; }
    std::size_t GetTagLength() const override { return TagLength; }
    // Starts the error messages of the base class's Encrypt and Decrypt.
    std::string GetName() const override { return "CipherAESEAX"; }

protected:
    std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateEncryptor() const override;
    std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateDecryptor() const override;
};

} // namespace qxencrypt
