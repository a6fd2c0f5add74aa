/*
 * Supplies the AES-EAX encryptor and decryptor; each call returns a new object without a key,
 * which the base class keys for one message.
 */
#include "crypto/CipherAESEAX.h"

#include <cryptopp/aes.h>
#include <cryptopp/eax.h>

namespace qxencrypt
{

std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESEAX::CreateEncryptor() const
{
    return std::make_unique<CryptoPP::EAX<CryptoPP::AES>::Encryption>();
}

std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESEAX::CreateDecryptor() const
{
    return std::make_unique<CryptoPP::EAX<CryptoPP::AES>::Decryption>();
}

} // namespace qxencrypt
