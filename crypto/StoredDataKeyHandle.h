#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "crypto/ICryptoKey.h"

namespace qxencrypt
{

class StoredDataEncryptionLowLevel;

// Reference-counted handle of a key in the process-wide store: when the last
// copy goes, the key leaves the store. A default handle is empty; every
// operation on it throws CryptoException code 3 "StoredDataKeyHandle: no key set".
class StoredDataKeyHandle
{
public:
    // Owns one id in the store and removes it when destroyed.
    class ScopedKeyID
    {
    public:
        ScopedKeyID(std::int64_t id, const boost::shared_ptr<StoredDataEncryptionLowLevel>& store);
        ~ScopedKeyID();
        ScopedKeyID(const ScopedKeyID&) = delete;
        ScopedKeyID& operator=(const ScopedKeyID&) = delete;
        std::int64_t Get() const { return m_id; }

    private:
        std::int64_t m_id;
        // Keeps the store alive for as long as a handle may still remove its key.
        boost::shared_ptr<StoredDataEncryptionLowLevel> m_store;
    };

    StoredDataKeyHandle() = default;

    // New RSA pair when rsa is set, else a new AES key.
    static StoredDataKeyHandle CreateKey(bool rsa, bool wrapping);
    static StoredDataKeyHandle ImportPublicKey(const qxhelper::ByteArrayTuple& blob);
    static StoredDataKeyHandle CreateWellKnownKey(int index);
    static StoredDataKeyHandle ImportKey(const StoredDataKeyHandle& wrapping, const qxhelper::ByteArrayTuple& wrappedBlob,
                                         std::uint32_t mode);
    static StoredDataKeyHandle CreatePasswordKey(const std::wstring& password);

    bool HasKey() const;
    // The id held, 0 for an empty handle.
    std::int64_t GetKeyId() const;
    // The key object, empty for an empty handle.
    boost::shared_ptr<ICryptoKey> GetKey() const;

    qxhelper::ByteArrayTuple Encrypt(const qxhelper::ByteArrayTuple& data, std::uint32_t mode) const;
    qxhelper::ByteArrayTuple Decrypt(const qxhelper::ByteArrayTuple& data, std::uint32_t mode) const;
    // Text as strict UTF-8 with one zero byte appended; text that cannot be
    // converted is refused (code 3) rather than encrypted as empty.
    qxhelper::ByteArrayTuple EncryptWString(const std::wstring& text, std::uint32_t mode) const;
    // The decrypted bytes up to the first zero byte (all when there is none).
    std::string DecryptString(const qxhelper::ByteArrayTuple& data, std::uint32_t mode) const;
    // DecryptString read as strict UTF-8; invalid UTF-8 gives the empty text.
    std::wstring DecryptWString(const qxhelper::ByteArrayTuple& data, std::uint32_t mode) const;
    qxhelper::ByteArrayTuple ExportSecretKey(const StoredDataKeyHandle& wrapping, std::uint32_t mode) const;
    qxhelper::ByteArrayTuple ExportPublicKey() const;

private:
    explicit StoredDataKeyHandle(std::int64_t id);
    std::int64_t RequireId() const;

    boost::shared_ptr<ScopedKeyID> m_id;
};

} // namespace qxencrypt
