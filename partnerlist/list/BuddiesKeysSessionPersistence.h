#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/text/ByteArrayTuple.h"
#include "foundation/text/CByteArrayWrapper.h"
#include "foundation/locks/Mutex.h"
#include "partnerlist/core/IBuddiesKeysBackendRoot.h"
#include "partnerlist/core/IBuddiesKeysSessionPersistence.h"

namespace qxencrypt
{
class IBuddyDataEncryption;
class ISecureNetwork;
} // namespace qxencrypt

namespace qxprovidercommunication
{
namespace BuddyProvider
{
class GetBuddyEncryptionKey;
class SetBuddyEncryptionKey;
} // namespace BuddyProvider
} // namespace qxprovidercommunication

namespace qxpartnerlist
{
class IPartnerList;
}

namespace qxmodellocator
{

// The secret key of each buddy (a computer of the partner list) for the
// current login. The authoritative copy lives with the buddy provider,
// wrapped with the key of the group that holds the computer; this object
// fetches it on first use, creates and stores one where the caller allows
// it, caches the wrapped form, forgets every key at each change of the login
// state and re-wraps a key when its computer moves to another group.
//
// Every operation ends in exactly one of its two callbacks: at once when
// the key is cached, otherwise on the account session's dispatcher once
// the provider answered. Whatever stops the operation before that (the
// backend root, the session or the key ring gone, the object destroyed)
// ends it in the error callback.
class BuddiesKeysSessionPersistence : public qxpartnerlist::Detail::IBuddiesKeysSessionPersistence,
                                      public std::enable_shared_from_this<BuddiesKeysSessionPersistence>
{
public:
    using BackendRoot = qxpartnerlist::Detail::IBuddiesKeysBackendRoot;
    // Both views name the same handler type.
    using ErrorHandler = qxpartnerlist::Detail::IBuddiesKeysMoveHandler::ErrorHandler;
    using KeyReady = std::function<void(const qxhelper::ByteArrayTuple& key)>;
    using Failed = std::function<void()>;

    // Provider requests go through the process-wide secure network.
    static std::shared_ptr<BuddiesKeysSessionPersistence> Create();
    // Provider requests go through the given secure network (empty: the
    // process-wide one at each request).
    static std::shared_ptr<BuddiesKeysSessionPersistence> Create(
        const std::shared_ptr<qxencrypt::ISecureNetwork>& secureNetwork);

    explicit BuddiesKeysSessionPersistence(const std::shared_ptr<qxencrypt::ISecureNetwork>& secureNetwork);
    ~BuddiesKeysSessionPersistence() override;

    void EncryptBuddyData(std::uint32_t buddyId, const qxhelper::ByteArrayTuple& data, const ResultHandler& onResult,
                          const ErrorHandler& onError) override;
    void DecryptBuddyData(std::uint32_t buddyId, const qxhelper::ByteArrayTuple& envelope,
                          const ResultHandler& onResult, const ErrorHandler& onError) override;
    void HandleMoveBuddy(std::uint32_t buddyId, std::uint32_t newGroupId, const KeyHandler& onKey,
                         const ErrorHandler& onError) override;
    void DropCachedKey(std::uint32_t buddyId) override;
    void Initialize() override;

    // Keeps the root weakly, then follows its account's login state.
    void InitializeWithBackendRoot(const std::shared_ptr<BackendRoot>& backendRoot);

private:
    // Makes sure the cache holds an entry for the buddy (fetched, or created
    // and stored when create is set), then runs onKey with an empty array
    // (the key is read from the cache); else onError.
    void LoadAndSaveKeyAsyk(std::uint32_t buddyId, const KeyReady& onKey, const Failed& onError, bool create);
    void OnGetAnswer(std::uint32_t buddyId, std::int32_t result, const qxhelper::ByteArrayTuple& key,
                     const KeyReady& onKey, const Failed& onError, bool create);
    void StoreCreatedKey(std::uint32_t buddyId, const KeyReady& onKey, const Failed& onError);
    void OnLoginStateChanged();

    // Wraps a new buddy key for the computer's group and caches it; does
    // nothing without key ring, root, list or computer.
    void CreateKey(std::uint32_t buddyId);
    // The cached key unwrapped under the computer's current group; empty
    // when any of them is missing.
    qxhelper::ByteArrayTuple GetPlainBuddyKey(std::uint32_t buddyId) const;
    // The cached key re-wrapped for the new group; throws when it cannot be.
    qxhelper::ByteArrayTuple RewrapForGroup(std::uint32_t buddyId, std::uint32_t newGroupId) const;
    // The group the list holds the computer in; 0 when unknown.
    std::uint32_t GetComputerGroup(std::uint32_t buddyId) const;

    bool HasCachedKey(std::uint32_t buddyId) const;
    // Absent entries read as empty.
    qxhelper::CByteArrayWrapper GetCachedKey(std::uint32_t buddyId) const;
    // Never replaces an entry that is there.
    void InsertCachedKey(std::uint32_t buddyId, const qxhelper::CByteArrayWrapper& key);
    std::shared_ptr<BackendRoot> GetBackendRoot() const;
    std::shared_ptr<qxencrypt::IBuddyDataEncryption> GetEncryption() const;

    // The list calls in on its backend side, answers come on the session's
    // dispatcher and the login state on the front end: one lock for the
    // fields below, never held while calling out.
    mutable qxhelper::Mutex m_mutex;
    std::map<std::uint32_t, qxhelper::CByteArrayWrapper> m_keyCache QX_GUARDED_BY(m_mutex);
    std::weak_ptr<BackendRoot> m_backendRoot QX_GUARDED_BY(m_mutex);
    boost::weak_ptr<qxpartnerlist::IPartnerList> m_partnerList QX_GUARDED_BY(m_mutex);
    std::shared_ptr<qxencrypt::IBuddyDataEncryption> m_encryption QX_GUARDED_BY(m_mutex);

    const std::shared_ptr<qxprovidercommunication::BuddyProvider::GetBuddyEncryptionKey> m_getRequest;
    const std::shared_ptr<qxprovidercommunication::BuddyProvider::SetBuddyEncryptionKey> m_setRequest;
    boost::signals2::scoped_connection m_loginStateConnection;
};

} // namespace qxmodellocator
