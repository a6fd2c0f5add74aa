#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "crypto/ICryptoKey.h"
#include "crypto/StoredDataKeyStore.h"

namespace qxencrypt
{

// The one key store of the process and every key operation by id. Data keys
// encrypt data and wrapping keys encrypt keys; each refuses the other's job.
// Ids start at 1 and are never reused. An id that is not in the store is
// refused with CryptoException code 3.
class StoredDataEncryptionLowLevel
{
public:
    static boost::shared_ptr<StoredDataEncryptionLowLevel> GetInstance();

    std::int64_t CreateAESKey(bool wrapping);
    std::int64_t CreateRSAKey(bool wrapping);
    std::int64_t CreateWellKnownKey(int index);
    std::int64_t CreatePasswordKey(const std::wstring& password);
    // Only a public wrapping key is accepted (code 3 otherwise).
    std::int64_t ImportPublicKey(const qxhelper::ByteArrayTuple& blob);
    // Unwraps with a wrapping key that holds its private or secret part.
    std::int64_t ImportKey(std::int64_t wrappingId, const qxhelper::ByteArrayTuple& wrappedBlob, std::uint32_t mode);
    qxhelper::ByteArrayTuple ExportSecretKey(std::int64_t wrappingId, std::int64_t keyId, std::uint32_t mode);
    qxhelper::ByteArrayTuple ExportPublicKey(std::int64_t id);
    qxhelper::ByteArrayTuple EncryptData(std::int64_t id, const qxhelper::ByteArrayTuple& data, std::uint32_t mode);
    qxhelper::ByteArrayTuple DecryptData(std::int64_t id, const qxhelper::ByteArrayTuple& data, std::uint32_t mode);

    bool HasKey(std::int64_t id) const;
    boost::shared_ptr<ICryptoKey> GetKey(std::int64_t id) const;
    void RemoveKey(std::int64_t id) noexcept;
    // Stores a key under a new id.
    std::int64_t StoreKey(const boost::shared_ptr<ICryptoKey>& key);
    std::size_t GetKeyCount() const { return m_store.Size(); }

private:
    StoredDataEncryptionLowLevel() = default;
    boost::shared_ptr<ICryptoKey> RequireKey(std::int64_t id) const;

    std::atomic<std::int64_t> m_lastId{0};
    StoredDataKeyStore m_store;
};

} // namespace qxencrypt
