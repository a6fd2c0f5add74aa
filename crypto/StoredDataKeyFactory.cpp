/*
 * Chooses the concrete class behind ICryptoKey for each way a key comes about: read from a blob,
 * picked by index, generated or made from a password. The factory has no state and does not
 * register the keys, so giving them an id is up to the caller.
 */
#include "crypto/StoredDataKeyFactory.h"

#include "crypto/CryptoException.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyPassword.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/RandomSource.h"
#include "crypto/StoredDataKey.h"
#include "crypto/StoredDataMasterKey.h"

namespace qxencrypt
{

boost::shared_ptr<ICryptoKey> StoredDataKeyFactory::ImportKey(const qxhelper::ByteArrayTuple& blob)
{
    // No case makes a password key or a master key, so a blob cannot bring one in.
    switch (StoredDataKey::GetKeyType(blob))
    {
    case KeyTypeRSA: return boost::shared_ptr<ICryptoKey>(new CryptoKeyRSA(blob, RandomSource()));
    case KeyTypeAES: return boost::shared_ptr<ICryptoKey>(new CryptoKeyAES(blob));
    default: throw CryptoException("StoredDataKeyFactory::ImportKey: invalid keytype", CryptoException::InvalidArgument);
    }
}

boost::shared_ptr<ICryptoKey> StoredDataKeyFactory::CreateWellKnownKey(int index)
{
    // Checked before construction, so the master key class gets only 0 or 1 from here.
    if (index != 0 && index != 1)
        throw CryptoException("StoredDataKeyFactory::CreateWellKnownKey: unknown key",
                              CryptoException::UnknownWellKnownKey);
    return boost::shared_ptr<ICryptoKey>(new StoredDataMasterKey(index));
}

boost::shared_ptr<ICryptoKey> StoredDataKeyFactory::CreateAESKey(bool wrapping)
{
    return boost::shared_ptr<ICryptoKey>(new CryptoKeyAES(RandomSource(), wrapping));
}

boost::shared_ptr<ICryptoKey> StoredDataKeyFactory::CreateRSAKey(bool wrapping)
{
    // The bool as first argument selects the constructor that generates a pair; ImportKey passes a
    // blob there instead. CryptoKeyAES takes its arguments in the opposite order.
    return boost::shared_ptr<ICryptoKey>(new CryptoKeyRSA(wrapping, RandomSource()));
}

boost::shared_ptr<ICryptoKey> StoredDataKeyFactory::CreatePasswordKey(const std::wstring& password)
{
    return boost::shared_ptr<ICryptoKey>(new CryptoKeyPassword(password));
}

} // namespace qxencrypt
