/*
 * Declares the operations on a set of keys and holds no state itself. Calls that put in or create
 * a key are non-const, while those that look up, encrypt, decrypt or export are const. Imported
 * keys arrive as byte-array blobs; the getters give out shared key objects or a handle. Groups and
 * buddies are chosen by unsigned ids, master keys by a signed index.
 */
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/StoredDataKeyHandle.h"

namespace qxencrypt
{

// The key ring of one logged-in account: its RSA key pair, one key per
// partner-list group, other accounts' public keys, the meeting key and the
// two master keys. Modes are block-cipher modes (ICipher.h); they matter only
// for AES keys. Failures are CryptoException or BuddyDataException, both
// CEncryptionError.
class IBuddyDataEncryption
{
public:
    // Virtual so that an implementation can be deleted through this interface.
    virtual ~IBuddyDataEncryption() = default;

    // The imports return nothing, so a refused blob can be reported only by an exception.
    virtual void ImportAccountKey(const qxhelper::ByteArrayTuple& blob) = 0;
    virtual void ImportMeetingKey(const qxhelper::ByteArrayTuple& blob) = 0;
    virtual void AddBuddyKey(std::uint32_t buddyId, const qxhelper::ByteArrayTuple& publicKeyBlob) = 0;
    virtual void ImportGroupKey(std::uint32_t groupId, const qxhelper::ByteArrayTuple& blob) = 0;
    virtual qxhelper::ByteArrayTuple CreateGroupKey(std::uint32_t groupId) = 0;
    virtual qxhelper::ByteArrayTuple CreateWrappedKey() = 0;
    virtual qxhelper::ByteArrayTuple CreateWrappedKey(StoredDataKeyHandle& handle) = 0;
    virtual bool HasBuddyKey(std::uint32_t buddyId) const = 0;
    virtual bool HasGroupKey(std::uint32_t groupId) const = 0;
    // Takes no mode, unlike DecryptWithGroupKey, so the caller cannot choose one for text;
    // EncryptStringWithGroupKey has none either.
    virtual std::wstring DecryptStringWithGroupKey(std::uint32_t groupId, const qxhelper::ByteArrayTuple& data) const = 0;
    // With an AES key, the mode has to be the one the data was encrypted with.
    virtual qxhelper::ByteArrayTuple DecryptWithGroupKey(std::uint32_t groupId, const qxhelper::ByteArrayTuple& data,
                                                         std::uint32_t mode) const = 0;
    // Gives a key object in place of bytes, so the caller need not import a blob.
    virtual boost::shared_ptr<CryptoKeyAES> DecryptKeyWithGroupKey(std::uint32_t groupId,
                                                                   const qxhelper::ByteArrayTuple& data,
                                                                   std::uint32_t mode) const = 0;
    virtual qxhelper::ByteArrayTuple EncryptStringWithGroupKey(std::uint32_t groupId, const std::wstring& text) const = 0;
    virtual qxhelper::ByteArrayTuple EncryptWithGroupKey(std::uint32_t groupId, const qxhelper::ByteArrayTuple& data,
                                                         std::uint32_t mode) const = 0;
    virtual qxhelper::ByteArrayTuple ExportAccountKey() const = 0;
    virtual qxhelper::ByteArrayTuple ExportAccountKeyWrappedByPassword(const std::wstring& password) const = 0;
    virtual qxhelper::ByteArrayTuple ExportAccountKeyForBuddy(std::uint32_t buddyId) const = 0;
    virtual qxhelper::ByteArrayTuple ExportAccountKeyForMaster(std::int32_t index) const = 0;
    virtual qxhelper::ByteArrayTuple ExportGroupKeyForBuddy(std::uint32_t groupId, std::uint32_t buddyId) const = 0;
    virtual qxhelper::ByteArrayTuple ExportGroupKey(std::uint32_t groupId) const = 0;
    // Neither an id nor a mode is passed, so the implementation has to supply both key and mode.
    virtual qxhelper::ByteArrayTuple DecryptWithMeetingKey(const qxhelper::ByteArrayTuple& data) const = 0;
    virtual qxhelper::ByteArrayTuple EncryptWithMeetingKey(const qxhelper::ByteArrayTuple& data) const = 0;
    virtual qxhelper::ByteArrayTuple CreateMeetingKey() = 0;
    // CryptoKeyRSA can hold a pair or just a public key, so the return type alone does not tell
    // which; IsPrivateKey() does.
    virtual boost::shared_ptr<CryptoKeyRSA> GetAccountPublicKey() const = 0;
    virtual boost::shared_ptr<ICryptoKey> GetAccountKey() const = 0;
    virtual boost::shared_ptr<CryptoKeyRSA> GetBuddyPublicKey(std::uint32_t buddyId) const = 0;
    virtual StoredDataKeyHandle GetAccountKeyHandle() const = 0;
};

} // namespace qxencrypt
