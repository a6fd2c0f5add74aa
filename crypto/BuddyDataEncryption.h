#pragma once


#include "crypto/BuddyListKeyStore.h"
#include "crypto/IBuddyDataEncryption.h"
#include "foundation/locks/Mutex.h"

namespace qxencrypt
{

// Key ring of one account; every key lives in the process-wide store and is
// held here by handle, so all keys leave the store with this object. Data is
// encrypted with AES-CBC unless a mode is passed; keys are wrapped with
// AES-CBC, RSA-OAEP or the password cipher depending on the wrapping key.
// Operations that need the account key throw "StoredDataKeyHandle: no key
// set" until ImportAccountKey has succeeded.
class BuddyDataEncryption : public IBuddyDataEncryption
{
public:
    // The password key comes from password; master keys 0 and 1 are loaded.
    explicit BuddyDataEncryption(const std::wstring& password);

    // The key set of a new account: accountPublicKey = the public blob of a new
    // RSA pair P; accountKeyForPassword = P wrapped with the password;
    // firstDataKey and secondDataKey = new AES data keys wrapped with P;
    // accountKeyForMaster = P wrapped with master key masterIndex. No key stays
    // in the store afterwards.
    static void CreateAccountKeys(const std::wstring& password, std::uint8_t masterIndex,
                                  qxhelper::ByteArrayTuple& accountPublicKey,
                                  qxhelper::ByteArrayTuple& accountKeyForPassword,
                                  qxhelper::ByteArrayTuple& firstDataKey,
                                  qxhelper::ByteArrayTuple& accountKeyForMaster,
                                  qxhelper::ByteArrayTuple& secondDataKey);

    void ImportAccountKey(const qxhelper::ByteArrayTuple& blob) override;
    void ImportMeetingKey(const qxhelper::ByteArrayTuple& blob) override;
    void AddBuddyKey(std::uint32_t buddyId, const qxhelper::ByteArrayTuple& publicKeyBlob) override;
    void ImportGroupKey(std::uint32_t groupId, const qxhelper::ByteArrayTuple& blob) override;
    qxhelper::ByteArrayTuple CreateGroupKey(std::uint32_t groupId) override;
    qxhelper::ByteArrayTuple CreateWrappedKey() override;
    qxhelper::ByteArrayTuple CreateWrappedKey(StoredDataKeyHandle& handle) override;
    bool HasBuddyKey(std::uint32_t buddyId) const override;
    bool HasGroupKey(std::uint32_t groupId) const override;
    std::wstring DecryptStringWithGroupKey(std::uint32_t groupId, const qxhelper::ByteArrayTuple& data) const override;
    qxhelper::ByteArrayTuple DecryptWithGroupKey(std::uint32_t groupId, const qxhelper::ByteArrayTuple& data,
                                                 std::uint32_t mode) const override;
    boost::shared_ptr<CryptoKeyAES> DecryptKeyWithGroupKey(std::uint32_t groupId, const qxhelper::ByteArrayTuple& data,
                                                           std::uint32_t mode) const override;
    qxhelper::ByteArrayTuple EncryptStringWithGroupKey(std::uint32_t groupId, const std::wstring& text) const override;
    qxhelper::ByteArrayTuple EncryptWithGroupKey(std::uint32_t groupId, const qxhelper::ByteArrayTuple& data,
                                                 std::uint32_t mode) const override;
    qxhelper::ByteArrayTuple ExportAccountKey() const override;
    qxhelper::ByteArrayTuple ExportAccountKeyWrappedByPassword(const std::wstring& password) const override;
    qxhelper::ByteArrayTuple ExportAccountKeyForBuddy(std::uint32_t buddyId) const override;
    qxhelper::ByteArrayTuple ExportAccountKeyForMaster(std::int32_t index) const override;
    qxhelper::ByteArrayTuple ExportGroupKeyForBuddy(std::uint32_t groupId, std::uint32_t buddyId) const override;
    qxhelper::ByteArrayTuple ExportGroupKey(std::uint32_t groupId) const override;
    qxhelper::ByteArrayTuple DecryptWithMeetingKey(const qxhelper::ByteArrayTuple& data) const override;
    qxhelper::ByteArrayTuple EncryptWithMeetingKey(const qxhelper::ByteArrayTuple& data) const override;
    // Refused with BuddyDataException code 1 when a meeting key exists.
    qxhelper::ByteArrayTuple CreateMeetingKey() override;
    boost::shared_ptr<CryptoKeyRSA> GetAccountPublicKey() const override;
    boost::shared_ptr<ICryptoKey> GetAccountKey() const override;
    boost::shared_ptr<CryptoKeyRSA> GetBuddyPublicKey(std::uint32_t buddyId) const override;
    StoredDataKeyHandle GetAccountKeyHandle() const override;

private:
    StoredDataKeyHandle AccountKey() const;
    StoredDataKeyHandle RequireAccountKey() const;
    StoredDataKeyHandle MeetingKey() const;

    StoredDataKeyHandle m_passwordKey;
    // The account and meeting handles change after construction; this mutex
    // guards the handles themselves, not work done with them.
    mutable qxhelper::Mutex m_handleMutex;
    StoredDataKeyHandle m_accountKey QX_GUARDED_BY(m_handleMutex);
    StoredDataKeyHandle m_meetingKey QX_GUARDED_BY(m_handleMutex);
    Detail::BuddyListKeyStore<std::uint32_t> m_groupKeys;
    Detail::BuddyListKeyStore<std::uint32_t> m_buddyKeys;
    Detail::BuddyListKeyStore<std::int32_t> m_masterKeys;
};

} // namespace qxencrypt
