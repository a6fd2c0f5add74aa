/*
 * Keeps key objects in one store under numeric ids and runs key operations by id. The create and
 * import methods get a key object from StoredDataKeyFactory and pass it to StoreKey, which hands
 * out the id. Operations that use a key fetch it through RequireKey, check its role where that
 * matters, and leave the work to a cipher that CreateCipher makes for the key and mode. A key
 * stays in the store until RemoveKey is called for its id.
 */
#include "crypto/StoredDataEncryptionLowLevel.h"

#include "crypto/CipherFactory.h"
#include "crypto/CryptoBytes.h"
#include "crypto/CryptoException.h"
#include "crypto/RandomSource.h"
#include "crypto/StoredDataKeyFactory.h"

namespace qxencrypt
{

boost::shared_ptr<StoredDataEncryptionLowLevel> StoredDataEncryptionLowLevel::GetInstance()
{
    // Made on the first call; the language makes a second caller wait for it.
    static const boost::shared_ptr<StoredDataEncryptionLowLevel> instance(new StoredDataEncryptionLowLevel());
    return instance;
}

std::int64_t StoredDataEncryptionLowLevel::StoreKey(const boost::shared_ptr<ICryptoKey>& key)
{
    // The atomic increment gives two threads different ids. The first id is 1, which leaves 0 free
    // to mean no key.
    const std::int64_t id = ++m_lastId;
    m_store.Insert(id, key);
    return id;
}

// The returned pointer shares ownership, so a key removed by another thread in the middle of an
// operation stays alive until that operation ends.
boost::shared_ptr<ICryptoKey> StoredDataEncryptionLowLevel::RequireKey(std::int64_t id) const
{
    boost::shared_ptr<ICryptoKey> key = m_store.Find(id);
    if (!key)
        throw CryptoException("StoredDataEncryptionLowLevel: unknown key id", CryptoException::InvalidArgument);
    return key;
}

std::int64_t StoredDataEncryptionLowLevel::CreateAESKey(bool wrapping)
{
    return StoreKey(StoredDataKeyFactory::CreateAESKey(wrapping));
}

std::int64_t StoredDataEncryptionLowLevel::CreateRSAKey(bool wrapping)
{
    return StoreKey(StoredDataKeyFactory::CreateRSAKey(wrapping));
}

std::int64_t StoredDataEncryptionLowLevel::CreateWellKnownKey(int index)
{
    return StoreKey(StoredDataKeyFactory::CreateWellKnownKey(index));
}

std::int64_t StoredDataEncryptionLowLevel::CreatePasswordKey(const std::wstring& password)
{
    return StoreKey(StoredDataKeyFactory::CreatePasswordKey(password));
}

std::int64_t StoredDataEncryptionLowLevel::ImportPublicKey(const qxhelper::ByteArrayTuple& blob)
{
    const boost::shared_ptr<ICryptoKey> key = StoredDataKeyFactory::ImportKey(blob);
    // Refuses data keys and blobs with a secret part before anything is stored, so a refused blob
    // uses up no id.
    if (!key->IsWrappingKey() || key->IsPrivateKey())
        throw CryptoException("StoredDataEncryptionLowLevel::ImportPublicKey: not a valid key to import!",
                              CryptoException::InvalidArgument);
    return StoreKey(key);
}

std::int64_t StoredDataEncryptionLowLevel::ImportKey(std::int64_t wrappingId, const qxhelper::ByteArrayTuple& wrappedBlob,
                                                     std::uint32_t mode)
{
    const boost::shared_ptr<ICryptoKey> wrapping = RequireKey(wrappingId);
    if (!wrapping->IsWrappingKey())
        throw CryptoException("StoredDataEncryptionLowLevel::ImportKey: Data key used for Import!",
                              CryptoException::DataKeyAsWrappingKey);
    // The public half of an RSA pair can wrap a key but not unwrap one, so being a wrapping key is
    // not enough here.
    if (!wrapping->IsPrivateKey())
        throw CryptoException("StoredDataEncryptionLowLevel::ImportKey: No decryption key available!",
                              CryptoException::NoDecryptionKey);
    // From here on the blob holds the unwrapped key in the clear, so each way out below has to
    // wipe it.
    const qxhelper::ByteArrayTuple blob = CreateCipher(wrapping, mode)->Decrypt(wrappedBlob, RandomSource());
    boost::shared_ptr<ICryptoKey> key;
    try
    {
        key = StoredDataKeyFactory::ImportKey(blob);
    }
    catch (...)
    {
        // A blob of an unknown type or with a bad header ends up here; it is wiped before the
        // error goes on to the caller.
        Detail::Wipe(blob);
        throw;
    }
    // Wiped before StoreKey, so that a failure to store leaves no clear key bytes behind. Nothing
    // may read the blob after this.
    Detail::Wipe(blob);
    return StoreKey(key);
}

qxhelper::ByteArrayTuple StoredDataEncryptionLowLevel::ExportSecretKey(std::int64_t wrappingId, std::int64_t keyId,
                                                                       std::uint32_t mode)
{
    const boost::shared_ptr<ICryptoKey> wrapping = RequireKey(wrappingId);
    // Only the role of the wrapping key is checked. The exported key may itself be a wrapping key,
    // and a public wrapping key will do, since wrapping only encrypts.
    if (!wrapping->IsWrappingKey())
        throw CryptoException("StoredDataEncryptionLowLevel::ExportSecretKey: Data key used for Export!",
                              CryptoException::DataKeyAsWrappingKey);
    // Comes after the role check, so a refused export never creates the clear blob.
    const qxhelper::ByteArrayTuple blob = RequireKey(keyId)->ExportKey();
    try
    {
        qxhelper::ByteArrayTuple wrapped = CreateCipher(wrapping, mode)->Encrypt(blob, RandomSource());
        Detail::Wipe(blob);
        return wrapped;
    }
    catch (...)
    {
        Detail::Wipe(blob);
        throw;
    }
}

qxhelper::ByteArrayTuple StoredDataEncryptionLowLevel::ExportPublicKey(std::int64_t id)
{
    // No role check: data and wrapping keys alike are passed on to their own ExportPublicKey.
    return RequireKey(id)->ExportPublicKey();
}

qxhelper::ByteArrayTuple StoredDataEncryptionLowLevel::EncryptData(std::int64_t id, const qxhelper::ByteArrayTuple& data,
                                                                   std::uint32_t mode)
{
    const boost::shared_ptr<ICryptoKey> key = RequireKey(id);
    if (key->IsWrappingKey())
        throw CryptoException("StoredDataEncryptionLowLevel::EncryptData: wrapping key used!",
                              CryptoException::WrappingKeyAsDataKey);
    return CreateCipher(key, mode)->Encrypt(data, RandomSource());
}

qxhelper::ByteArrayTuple StoredDataEncryptionLowLevel::DecryptData(std::int64_t id, const qxhelper::ByteArrayTuple& data,
                                                                   std::uint32_t mode)
{
    const boost::shared_ptr<ICryptoKey> key = RequireKey(id);
    if (key->IsWrappingKey())
        throw CryptoException("StoredDataEncryptionLowLevel::DecryptData: wrapping key used!",
                              CryptoException::WrappingKeyAsDataKey);
    return CreateCipher(key, mode)->Decrypt(data, RandomSource());
}

bool StoredDataEncryptionLowLevel::HasKey(std::int64_t id) const
{
    return m_store.Contains(id);
}

boost::shared_ptr<ICryptoKey> StoredDataEncryptionLowLevel::GetKey(std::int64_t id) const
{
    // An unknown id gives an empty pointer here, not the exception that RequireKey throws.
    return m_store.Find(id);
}

// Called from the ScopedKeyID destructor, so it must not throw; an exception leaving it would end
// the process.
void StoredDataEncryptionLowLevel::RemoveKey(std::int64_t id) noexcept
{
    m_store.Erase(id);
}

} // namespace qxencrypt
