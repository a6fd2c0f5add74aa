/*
 * Supplies the AES-CCM encryptor and decryptor that the base class keys and runs; the template
 * argument 16 is the tag size in bytes.
 */
#include "crypto/CipherAESCCM.h"

#include <cryptopp/aes.h>
#include <cryptopp/ccm.h>

namespace qxencrypt
{

std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESCCM::CreateEncryptor() const
{
    return std::make_unique<CryptoPP::CCM<CryptoPP::AES, 16>::Encryption>();
}

std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESCCM::CreateDecryptor() const
{
    return std::make_unique<CryptoPP::CCM<CryptoPP::AES, 16>::Decryption>();
}

} // namespace qxencrypt
