/*
 * Supplies the AES-GCM encryptor and decryptor; the 2K tables take less memory per object than the
 * library's 64K ones and give the same output.
 */
#include "crypto/CipherAESGCM.h"

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>

namespace qxencrypt
{

std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESGCM::CreateEncryptor() const
{
    return std::make_unique<CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>::Encryption>();
}

std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESGCM::CreateDecryptor() const
{
    return std::make_unique<CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>::Decryption>();
}

} // namespace qxencrypt
