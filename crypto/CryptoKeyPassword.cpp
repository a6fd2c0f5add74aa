/*
 * Turns a password into a fixed 64-byte secret by hashing its UTF-8 form, and exports nothing.
 */
#include "crypto/CryptoKeyPassword.h"

#include <cryptopp/sha.h>

#include "crypto/StrictText.h"

namespace qxencrypt
{

CryptoKeyPassword::CryptoKeyPassword(const std::wstring& password)
    : CryptoKey(KeyTypePassword, true), m_secret(CryptoPP::SHA512::DIGESTSIZE)
{
    const CryptoPP::SecByteBlock utf8 = Detail::StrictUtf8(password, "CryptoKeyPassword");
    // The UTF-8 copy sits in a SecByteBlock, so it is wiped when the constructor ends, also after
    // an exception.
    CryptoPP::SHA512().CalculateDigest(m_secret.data(), utf8.data(), utf8.size());
}

qxhelper::ByteArrayTuple CryptoKeyPassword::ExportKey() const
{
    return qxhelper::ByteArrayTuple();
}

qxhelper::ByteArrayTuple CryptoKeyPassword::ExportPublicKey() const
{
    return qxhelper::ByteArrayTuple();
}

} // namespace qxencrypt
