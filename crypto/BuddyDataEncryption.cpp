/*
 * Holds an account's keys by handle and wraps, unwraps and uses them. The password key opens the
 * account key, which in turn opens group and meeting keys, so ImportAccountKey has to succeed
 * before those can be imported or created. Group, buddy and master keys sit in stores looked up by
 * id, while the account and meeting handles are copied out under one mutex and used after it is
 * released. Methods that make and keep a key wrap it first, so a failure leaves the ring
 * unchanged.
 */
#include "crypto/BuddyDataEncryption.h"

#include "crypto/CryptoBytes.h"
#include "crypto/CryptoException.h"
#include "crypto/ICipher.h"
#include "crypto/RandomSource.h"
#include "foundation/locks/MutexLock.h"

namespace qxencrypt
{
namespace
{
// Only the group key calls with a mode parameter can use another mode.
constexpr std::uint32_t DefaultMode = BlockCipherModeCBC;
}

BuddyDataEncryption::BuddyDataEncryption(const std::wstring& password)
    : m_passwordKey(StoredDataKeyHandle::CreatePasswordKey(password))
{
    // These are the only master keys this class inserts; ExportAccountKeyForMaster looks its index
    // up among them.
    m_masterKeys.Insert(0, StoredDataKeyHandle::CreateWellKnownKey(0));
    m_masterKeys.Insert(1, StoredDataKeyHandle::CreateWellKnownKey(1));
}

// Needs no key ring object: the master key is made from masterIndex directly, not taken from
// m_masterKeys. Either the password or that master key is enough to recover the pair and, through
// it, both data keys.
void BuddyDataEncryption::CreateAccountKeys(const std::wstring& password, std::uint8_t masterIndex,
                                            qxhelper::ByteArrayTuple& accountPublicKey,
                                            qxhelper::ByteArrayTuple& accountKeyForPassword,
                                            qxhelper::ByteArrayTuple& firstDataKey,
                                            qxhelper::ByteArrayTuple& accountKeyForMaster,
                                            qxhelper::ByteArrayTuple& secondDataKey)
{
    // Everything is computed before any output is written, so a failure
    // leaves the caller's outputs as they were.
    const StoredDataKeyHandle accountKey = StoredDataKeyHandle::CreateKey(true, true);
    const StoredDataKeyHandle first = StoredDataKeyHandle::CreateKey(false, false);
    // The numbers follow the order of the output parameters, not the order of work: out3 becomes
    // firstDataKey.
    qxhelper::ByteArrayTuple out3 = first.ExportSecretKey(accountKey, DefaultMode);
    qxhelper::ByteArrayTuple out2 =
        accountKey.ExportSecretKey(StoredDataKeyHandle::CreatePasswordKey(password), DefaultMode);
    qxhelper::ByteArrayTuple out1 = accountKey.ExportPublicKey();
    qxhelper::ByteArrayTuple out4 =
        accountKey.ExportSecretKey(StoredDataKeyHandle::CreateWellKnownKey(masterIndex), DefaultMode);
    const StoredDataKeyHandle second = StoredDataKeyHandle::CreateKey(false, false);
    qxhelper::ByteArrayTuple out5 = second.ExportSecretKey(accountKey, DefaultMode);

    accountPublicKey = out1;
    accountKeyForPassword = out2;
    firstDataKey = out3;
    accountKeyForMaster = out4;
    secondDataKey = out5;
}

// Returns a copy, so the mutex is held only while copying and the caller's handle stays the same
// if another thread imports a new account key meanwhile.
StoredDataKeyHandle BuddyDataEncryption::AccountKey() const
{
    qxhelper::MutexLock lock(m_handleMutex);
    return m_accountKey;
}

// The copy that is tested is the copy returned, so a concurrent import cannot come between the
// check and the use.
StoredDataKeyHandle BuddyDataEncryption::RequireAccountKey() const
{
    StoredDataKeyHandle key = AccountKey();
    if (!key.HasKey())
        throw CryptoException("StoredDataKeyHandle: no key set", CryptoException::InvalidArgument);
    return key;
}

StoredDataKeyHandle BuddyDataEncryption::MeetingKey() const
{
    qxhelper::MutexLock lock(m_handleMutex);
    return m_meetingKey;
}

void BuddyDataEncryption::ImportAccountKey(const qxhelper::ByteArrayTuple& blob)
{
    // Unwrapping happens before the lock and the swap, so a blob that fails to import leaves the
    // current account key in place.
    StoredDataKeyHandle imported = StoredDataKeyHandle::ImportKey(m_passwordKey, blob, DefaultMode);
    qxhelper::MutexLock lock(m_handleMutex);
    // imported now holds the old handle. It was declared before lock and is therefore destroyed
    // after the mutex is released.
    std::swap(m_accountKey, imported);
}

// Replaces a meeting key that is already set, whereas CreateMeetingKey refuses to.
void BuddyDataEncryption::ImportMeetingKey(const qxhelper::ByteArrayTuple& blob)
{
    StoredDataKeyHandle imported = StoredDataKeyHandle::ImportKey(RequireAccountKey(), blob, DefaultMode);
    qxhelper::MutexLock lock(m_handleMutex);
    std::swap(m_meetingKey, imported);
}

// Works without an account key, since a public key blob is not wrapped.
void BuddyDataEncryption::AddBuddyKey(std::uint32_t buddyId, const qxhelper::ByteArrayTuple& publicKeyBlob)
{
    m_buddyKeys.Replace(buddyId, StoredDataKeyHandle::ImportPublicKey(publicKeyBlob));
}

void BuddyDataEncryption::ImportGroupKey(std::uint32_t groupId, const qxhelper::ByteArrayTuple& blob)
{
    // A missing account key or a failed unwrap throws before Replace runs, so the stored group
    // keys stay as they were.
    m_groupKeys.Replace(groupId, StoredDataKeyHandle::ImportKey(RequireAccountKey(), blob, DefaultMode));
}

qxhelper::ByteArrayTuple BuddyDataEncryption::CreateGroupKey(std::uint32_t groupId)
{
    // Fetched first, so that a missing account key throws before a new key is generated.
    const StoredDataKeyHandle account = RequireAccountKey();
    const StoredDataKeyHandle key = StoredDataKeyHandle::CreateKey(false, false);
    qxhelper::ByteArrayTuple wrapped = key.ExportSecretKey(account, DefaultMode);
    // Stored last: if wrapping throws, the ring gains no group key whose blob the caller never
    // received.
    m_groupKeys.Replace(groupId, key);
    return wrapped;
}

qxhelper::ByteArrayTuple BuddyDataEncryption::CreateWrappedKey()
{
    const StoredDataKeyHandle account = RequireAccountKey();
    // The temporary handle ends with this statement, so the new key lives on only in the returned
    // blob, and the account key is needed to get it back.
    return StoredDataKeyHandle::CreateKey(false, false).ExportSecretKey(account, DefaultMode);
}

qxhelper::ByteArrayTuple BuddyDataEncryption::CreateWrappedKey(StoredDataKeyHandle& handle)
{
    const StoredDataKeyHandle account = RequireAccountKey();
    const StoredDataKeyHandle key = StoredDataKeyHandle::CreateKey(false, false);
    qxhelper::ByteArrayTuple wrapped = key.ExportSecretKey(account, DefaultMode);
    // Written last, so the caller's handle keeps its former value when an earlier step throws.
    handle = key;
    return wrapped;
}

bool BuddyDataEncryption::HasBuddyKey(std::uint32_t buddyId) const
{
    return m_buddyKeys.Has(buddyId);
}

bool BuddyDataEncryption::HasGroupKey(std::uint32_t groupId) const
{
    return m_groupKeys.Has(groupId);
}

// Reads what EncryptStringWithGroupKey writes, as both use DefaultMode.
std::wstring BuddyDataEncryption::DecryptStringWithGroupKey(std::uint32_t groupId,
                                                            const qxhelper::ByteArrayTuple& data) const
{
    return m_groupKeys.Get(groupId).DecryptWString(data, DefaultMode);
}

// The mode has to be the one the data was encrypted with.
qxhelper::ByteArrayTuple BuddyDataEncryption::DecryptWithGroupKey(std::uint32_t groupId,
                                                                  const qxhelper::ByteArrayTuple& data,
                                                                  std::uint32_t mode) const
{
    return m_groupKeys.Get(groupId).Decrypt(data, mode);
}

boost::shared_ptr<CryptoKeyAES> BuddyDataEncryption::DecryptKeyWithGroupKey(std::uint32_t groupId,
                                                                            const qxhelper::ByteArrayTuple& data,
                                                                            std::uint32_t mode) const
{
    // The decrypted blob is a key in the clear, so both the normal and the failing path wipe it
    // before leaving.
    const qxhelper::ByteArrayTuple blob = m_groupKeys.Get(groupId).Decrypt(data, mode);
    try
    {
        boost::shared_ptr<CryptoKeyAES> key(new CryptoKeyAES(blob));
        Detail::Wipe(blob);
        return key;
    }
    catch (...)
    {
        Detail::Wipe(blob);
        throw;
    }
}

qxhelper::ByteArrayTuple BuddyDataEncryption::EncryptStringWithGroupKey(std::uint32_t groupId,
                                                                        const std::wstring& text) const
{
    return m_groupKeys.Get(groupId).EncryptWString(text, DefaultMode);
}

qxhelper::ByteArrayTuple BuddyDataEncryption::EncryptWithGroupKey(std::uint32_t groupId,
                                                                  const qxhelper::ByteArrayTuple& data,
                                                                  std::uint32_t mode) const
{
    return m_groupKeys.Get(groupId).Encrypt(data, mode);
}

qxhelper::ByteArrayTuple BuddyDataEncryption::ExportAccountKey() const
{
    // Wraps with the password given at construction, so ImportAccountKey on this object can read
    // the result.
    return RequireAccountKey().ExportSecretKey(m_passwordKey, DefaultMode);
}

// Uses a key made from the given password and leaves m_passwordKey alone; ImportAccountKey and
// ExportAccountKey go on using the password from construction.
qxhelper::ByteArrayTuple BuddyDataEncryption::ExportAccountKeyWrappedByPassword(const std::wstring& password) const
{
    const StoredDataKeyHandle account = RequireAccountKey();
    return account.ExportSecretKey(StoredDataKeyHandle::CreatePasswordKey(password), DefaultMode);
}

qxhelper::ByteArrayTuple BuddyDataEncryption::ExportAccountKeyForBuddy(std::uint32_t buddyId) const
{
    const StoredDataKeyHandle account = RequireAccountKey();
    // The buddy's public key does the wrapping, so AddBuddyKey has to come first and the matching
    // private key is needed to open the blob.
    return account.ExportSecretKey(m_buddyKeys.Get(buddyId), DefaultMode);
}

qxhelper::ByteArrayTuple BuddyDataEncryption::ExportAccountKeyForMaster(std::int32_t index) const
{
    const StoredDataKeyHandle master = m_masterKeys.Get(index);
    return RequireAccountKey().ExportSecretKey(master, DefaultMode);
}

qxhelper::ByteArrayTuple BuddyDataEncryption::ExportGroupKeyForBuddy(std::uint32_t groupId,
                                                                     std::uint32_t buddyId) const
{
    // The account key is not involved: the group key is wrapped directly for the buddy, and both
    // ids are looked up in their stores.
    return m_groupKeys.Get(groupId).ExportSecretKey(m_buddyKeys.Get(buddyId), DefaultMode);
}

qxhelper::ByteArrayTuple BuddyDataEncryption::ExportGroupKey(std::uint32_t groupId) const
{
    const StoredDataKeyHandle group = m_groupKeys.Get(groupId);
    // The counterpart of ImportGroupKey, which can read this blob while the same account key is
    // set.
    return group.ExportSecretKey(RequireAccountKey(), DefaultMode);
}

qxhelper::ByteArrayTuple BuddyDataEncryption::DecryptWithMeetingKey(const qxhelper::ByteArrayTuple& data) const
{
    return MeetingKey().Decrypt(data, DefaultMode);
}

qxhelper::ByteArrayTuple BuddyDataEncryption::EncryptWithMeetingKey(const qxhelper::ByteArrayTuple& data) const
{
    return MeetingKey().Encrypt(data, DefaultMode);
}

qxhelper::ByteArrayTuple BuddyDataEncryption::CreateMeetingKey()
{
    // An early check that avoids making a key for nothing. It cannot decide the matter, because
    // MeetingKey releases the mutex before returning.
    if (MeetingKey().HasKey())
        throw BuddyDataException("BuddyDataEncryption::CreateMeetingKey: meeting key already set",
                                 BuddyDataException::KeyExists);
    const StoredDataKeyHandle account = RequireAccountKey();
    StoredDataKeyHandle key = StoredDataKeyHandle::CreateKey(false, false);
    qxhelper::ByteArrayTuple wrapped = key.ExportSecretKey(account, DefaultMode);
    // Locked only now, so generating and wrapping the key do not hold up other users of the two
    // handles.
    qxhelper::MutexLock lock(m_handleMutex);
    // A second caller may have won the race since the check above.
    if (m_meetingKey.HasKey())
        throw BuddyDataException("BuddyDataEncryption::CreateMeetingKey: meeting key already set",
                                 BuddyDataException::KeyExists);
    // The check and the swap share one lock, so of two racing callers one stores its key and gets
    // the matching blob, while the other throws and its key is dropped.
    std::swap(m_meetingKey, key);
    return wrapped;
}

boost::shared_ptr<CryptoKeyRSA> BuddyDataEncryption::GetAccountPublicKey() const
{
    // Going through the exported public blob gives the new object the public half only.
    return boost::shared_ptr<CryptoKeyRSA>(new CryptoKeyRSA(RequireAccountKey().ExportPublicKey(), RandomSource()));
}

boost::shared_ptr<ICryptoKey> BuddyDataEncryption::GetAccountKey() const
{
    // Does not go through RequireAccountKey, so before an import it asks an empty handle for its
    // key.
    return AccountKey().GetKey();
}

boost::shared_ptr<CryptoKeyRSA> BuddyDataEncryption::GetBuddyPublicKey(std::uint32_t buddyId) const
{
    const StoredDataKeyHandle buddy = m_buddyKeys.Get(buddyId);
    // An empty handle gives a null pointer here, so callers must test the result.
    if (!buddy.HasKey())
        return boost::shared_ptr<CryptoKeyRSA>();
    return boost::shared_ptr<CryptoKeyRSA>(new CryptoKeyRSA(buddy.ExportPublicKey(), RandomSource()));
}

StoredDataKeyHandle BuddyDataEncryption::GetAccountKeyHandle() const
{
    // May be empty before ImportAccountKey; the caller has to check HasKey.
    return AccountKey();
}

} // namespace qxencrypt
