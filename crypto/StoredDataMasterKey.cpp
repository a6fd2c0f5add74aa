/*
 * Loads one configured RSA modulus as a public-only key and answers both exports with an empty
 * tuple.
 */
#include "crypto/StoredDataMasterKey.h"

#include "crypto/CryptoConfiguration.h"
#include "crypto/CryptoException.h"

namespace qxencrypt
{

StoredDataMasterKey::StoredDataMasterKey(int index) : CryptoKeyRSA(KeyTypeMasterRSA, true)
{
    SetPrivate(false);
    // Read outside the try, so an exception from the lookup passes unchanged; only Crypto++ errors
    // become InvalidArgument.
    const std::string modulus = CryptoConfiguration::GetMasterKeyModulus(index);
    try
    {
        SetPublicKey(CryptoPP::Integer(modulus.c_str()), CryptoPP::Integer(65537));
    }
    catch (const CryptoPP::Exception& e)
    {
        throw CryptoException("Could not load PublicKey, error: " + Detail::Quoted(e.what()),
                              CryptoException::InvalidArgument);
    }
}

qxhelper::ByteArrayTuple StoredDataMasterKey::ExportKey() const
{
    return qxhelper::ByteArrayTuple();
}

qxhelper::ByteArrayTuple StoredDataMasterKey::ExportPublicKey() const
{
    return qxhelper::ByteArrayTuple();
}

} // namespace qxencrypt
