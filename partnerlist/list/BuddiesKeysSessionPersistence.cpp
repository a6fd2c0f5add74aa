/*
 * Encrypts and decrypts data belonging to a buddy, and re-wraps the buddy's key when the buddy
 * moves to another group. Each buddy has one AES key that is cached and stored at the provider
 * only in wrapped form, sealed with the key of the buddy's group. A request first makes sure the
 * key is in the cache, loading it from the provider or creating it if need be, and then continues
 * in a callback that unwraps it. InitializeWithBackendRoot has to come first, and a login has to
 * be signalled, because the partner list and the group key access are picked up then. One mutex
 * guards the cache and these references.
 */
#include "partnerlist/list/BuddiesKeysSessionPersistence.h"

#include <exception>
#include <string>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include "account/session/IAccountSession.h"
#include "account/session/IAccountSessionData.h"
#include "crypto/CipherAESGCM.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/IBuddyDataEncryption.h"
#include "crypto/ICipher.h"
#include "crypto/OnlineAuthToken.h"
#include "crypto/RandomSource.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"
#include "foundation/text/TextConversion.h"
#include "foundation/locks/MutexLock.h"
#include "ipc/securenetwork/BuddyProvider.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPartnerList.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxmodellocator
{

using qxprovidercommunication::BuddyProvider::GetBuddyEncryptionKey;
using qxprovidercommunication::BuddyProvider::SetBuddyEncryptionKey;

namespace
{

// The buddy provider signs its answers to tokens made for this name.
const std::string kBuddyKeysProviderName = "JfrslIzjsbymp_JghyxfweexXyd";
// Given to the callback wrappers of both the get and the set request. The spelling differs from
// the method LoadAndSaveKeyAsyk, so a text search for one does not find the other.
const wchar_t* const kBuddyKeysLoadContext = L"BuddiesKeysSessionPersistence::LoadAndSaveKeyAsynk";
const wchar_t* const kBuddyKeysLoadPrefix = L"BuddiesKeysSessionPersistence::LoadAndSaveKeyAsynk: ";
const wchar_t* const kBuddyKeysEncryptPrefix = L"BuddiesKeysSessionPersistence::EncryptBuddyData: ";
const wchar_t* const kBuddyKeysDecryptPrefix = L"BuddiesKeysSessionPersistence::DecryptBuddyData: ";
const wchar_t* const kBuddyKeysMovePrefix = L"BuddiesKeysSessionPersistence::HandleMoveBuddy: ";

// Key material is never written to the log; only the exception's message.
void BuddyKeysLogException(const wchar_t* prefix, const std::exception& e)
{
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
        qxhelper::LogException(prefix, e);
}

// The answers to provider requests go to the session's dispatcher whoever
// asked; this owner never expires, so an answer is never dropped for a dead
// owner (the handlers check the object themselves).
boost::shared_ptr<void> BuddyKeysAnswerOwner()
{
    // The int is only something to own and its value is not read; the same pointer serves each
    // request.
    static const boost::shared_ptr<void> owner = boost::make_shared<int>(0);
    return owner;
}

// Seals data with AES-GCM under a raw key blob. The result has to carry whatever opening needs
// besides the key, since BuddyKeysGcmDecrypt is given nothing else. Call it inside a try block:
// the callers turn a std::exception into their error handler.
qxhelper::ByteArrayTuple BuddyKeysGcmEncrypt(const qxhelper::ByteArrayTuple& keyBlob,
                                             const qxhelper::ByteArrayTuple& data)
{
    const qxencrypt::CipherAESGCM cipher(boost::make_shared<qxencrypt::CryptoKeyAES>(keyBlob));
    return cipher.Encrypt(data, qxencrypt::RandomSource());
}

// Counterpart of BuddyKeysGcmEncrypt. Failure shows only as an exception; an empty result is a
// valid outcome and must not be taken for an error.
qxhelper::ByteArrayTuple BuddyKeysGcmDecrypt(const qxhelper::ByteArrayTuple& keyBlob,
                                             const qxhelper::ByteArrayTuple& data)
{
    const qxencrypt::CipherAESGCM cipher(boost::make_shared<qxencrypt::CryptoKeyAES>(keyBlob));
    return cipher.Decrypt(data, qxencrypt::RandomSource());
}

// Everything a provider request needs of the current session, or nothing.
struct BuddyKeysSessionAccess
{
    // Not null in an access that BuddyKeysAccessSession returns, so the requests use it unchecked.
    boost::shared_ptr<qxclientbase::IDispatcher> dispatcher;
    qxencrypt::OnlineAuthToken token;
};

// Walks from root to session to dispatcher and gives up with none at the first null, so callers
// have a single check to make.
boost::optional<BuddyKeysSessionAccess> BuddyKeysAccessSession(
    const std::shared_ptr<qxpartnerlist::Detail::IBuddiesKeysBackendRoot>& root)
{
    if (!root)
        return boost::none;
    const auto session = root->GetCurrentSession();
    if (!session)
        return boost::none;
    BuddyKeysSessionAccess access;
    // Without a dispatcher the answer would never run: count it as no session.
    access.dispatcher = session->GetDispatcher();
    if (!access.dispatcher)
        return boost::none;
    // Made anew on each call, so the get request and a set request that follows it carry separate
    // tokens.
    access.token = session->CreateOnlineAuthToken(kBuddyKeysProviderName, 0, boost::none);
    return access;
}

} // namespace

std::shared_ptr<BuddiesKeysSessionPersistence> BuddiesKeysSessionPersistence::Create() { return Create(nullptr); }

// Ownership by a std::shared_ptr is required: the callbacks are built on weak_from_this, and
// without such an owner they would find no object and end in onError.
std::shared_ptr<BuddiesKeysSessionPersistence> BuddiesKeysSessionPersistence::Create(
    const std::shared_ptr<qxencrypt::ISecureNetwork>& secureNetwork)
{
    return std::make_shared<BuddiesKeysSessionPersistence>(secureNetwork);
}

// The two request objects are built once and reused for all buddies; what differs per call goes in
// through Execute.
BuddiesKeysSessionPersistence::BuddiesKeysSessionPersistence(
    const std::shared_ptr<qxencrypt::ISecureNetwork>& secureNetwork)
    : m_getRequest(std::make_shared<GetBuddyEncryptionKey>(secureNetwork)),
      m_setRequest(std::make_shared<SetBuddyEncryptionKey>(secureNetwork))
{
}

BuddiesKeysSessionPersistence::~BuddiesKeysSessionPersistence() = default;

// The root is stored before Initialize, which reads it back. The inner block releases the mutex
// first because GetBackendRoot locks it again. Only a weak reference is kept, so this object does
// not keep the root alive.
void BuddiesKeysSessionPersistence::InitializeWithBackendRoot(const std::shared_ptr<BackendRoot>& backendRoot)
{
    {
        qxhelper::MutexLock lock(m_mutex);
        m_backendRoot = backendRoot;
    }
    Initialize();
}

void BuddiesKeysSessionPersistence::Initialize()
{
    // Dropped first so that a repeated call does not leave two connections, and so that a vanished
    // root leaves none.
    m_loginStateConnection.disconnect();
    const auto root = GetBackendRoot();
    if (!root)
        return;
    const std::weak_ptr<BuddiesKeysSessionPersistence> weakSelf = weak_from_this();
    // Capturing a weak pointer keeps the connection from prolonging this object's life; a signal
    // that comes after its end does nothing.
    m_loginStateConnection = root->ConnectLoginStateChanged(
        [weakSelf](qxguibackend::Account::LoginState, const qxguibackend::ErrorCode&)
        {
            if (const auto self = weakSelf.lock())
                self->OnLoginStateChanged();
        });
}

// Takes the partner list and the group key access from the new session on login, and empties the
// key cache on each signal, whatever the state.
void BuddiesKeysSessionPersistence::OnLoginStateChanged()
{
    const auto root = GetBackendRoot();
    if (root && root->GetLoginState() == qxguibackend::Account::LoginState::LoggedIn)
    {
        // Gathered before the lock is taken, so that no call into the root or the session runs
        // while the mutex is held. A missing session or session data ends as a null encryption,
        // which the key methods check for.
        const boost::shared_ptr<qxpartnerlist::IPartnerList> list = root->GetPartnerList();
        const auto session = root->GetCurrentSession();
        const auto data = session ? session->GetSessionData() : nullptr;
        auto encryption = data ? data->GetBuddyDataEncryption() : nullptr;
        qxhelper::MutexLock lock(m_mutex);
        m_partnerList = list;
        m_encryption = std::move(encryption);
    }
    // Keys are wrapped with group keys of one login: none survives a change.
    qxhelper::MutexLock lock(m_mutex);
    // Stands outside the login branch on purpose. A load that finishes around this moment can find
    // its entry gone, which HandleMoveBuddy checks for.
    m_keyCache.clear();
}

// Seals the data under a fresh message key and that message key under the buddy key, then packs
// both into one envelope. A move re-wraps the buddy key without changing it, so envelopes written
// earlier stay readable afterwards.
void BuddiesKeysSessionPersistence::EncryptBuddyData(std::uint32_t buddyId, const qxhelper::ByteArrayTuple& data,
                                                     const ResultHandler& onResult, const ErrorHandler& onError)
{
    const std::weak_ptr<BuddiesKeysSessionPersistence> weakSelf = weak_from_this();
    auto ready = [weakSelf, buddyId, data, onResult, onError](const qxhelper::ByteArrayTuple&)
    {
        const auto self = weakSelf.lock();
        if (!self)
        {
            onError();
            return;
        }
        qxhelper::ByteArrayTuple envelopeBytes;
        try
        {
            const qxencrypt::CryptoKeyAES messageKey(qxencrypt::RandomSource(), false);
            const qxhelper::ByteArrayTuple messageKeyBlob = messageKey.ExportKey();
            const qxhelper::ByteArrayTuple sealedData = BuddyKeysGcmEncrypt(messageKeyBlob, data);
            // GetPlainBuddyKey reports trouble as an empty blob, not an exception; importing that
            // blob as a key is what fails and leads to the catch below.
            const qxhelper::ByteArrayTuple sealedKey =
                BuddyKeysGcmEncrypt(self->GetPlainBuddyKey(buddyId), messageKeyBlob);
            qxhelper::BCommand envelope(qxpartnerlist::PartnerListWire::BuddyDataEnvelopeType);
            envelope.AddParamByteArray(qxpartnerlist::PartnerListWire::ParamSealedKey, sealedKey);
            envelope.AddParamByteArray(qxpartnerlist::PartnerListWire::ParamSealedData, sealedData);
            envelopeBytes = envelope.Serialize();
        }
        catch (const std::exception& e)
        {
            BuddyKeysLogException(kBuddyKeysEncryptPrefix, e);
            onError();
            return;
        }
        // Called outside the try, so an exception from the caller's own handler is not answered
        // with onError on top of onResult.
        onResult(envelopeBytes);
    };
    auto failed = [onError]
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"BuddiesKeysSessionPersistence::EncryptBuddyData: Failed to load/store key");
        onError();
    };
    // With create set, the first encryption for a buddy without a key makes one and stores it at
    // the provider before sealing anything.
    LoadAndSaveKeyAsyk(buddyId, ready, failed, true);
}

// Reverses EncryptBuddyData: the buddy key opens the message key, and the message key opens the
// data. The envelope is copied into the callback because the key may arrive long after this call
// has returned.
void BuddiesKeysSessionPersistence::DecryptBuddyData(std::uint32_t buddyId, const qxhelper::ByteArrayTuple& envelope,
                                                     const ResultHandler& onResult, const ErrorHandler& onError)
{
    const std::weak_ptr<BuddiesKeysSessionPersistence> weakSelf = weak_from_this();
    auto ready = [weakSelf, buddyId, envelope, onResult, onError](const qxhelper::ByteArrayTuple&)
    {
        const auto self = weakSelf.lock();
        if (!self)
        {
            onError();
            return;
        }
        qxhelper::ByteArrayTuple data;
        try
        {
            const qxhelper::BCommand command = qxhelper::BCommand::CreateFromByteArray(envelope);
            // An absent parameter reads as empty: no key blob fails below, no
            // data opens to empty data.
            const qxhelper::ByteArrayTuple sealedKey = command.GetParam(qxpartnerlist::PartnerListWire::ParamSealedKey);
            const qxhelper::ByteArrayTuple sealedData =
                command.GetParam(qxpartnerlist::PartnerListWire::ParamSealedData);
            const qxhelper::ByteArrayTuple messageKeyBlob =
                BuddyKeysGcmDecrypt(self->GetPlainBuddyKey(buddyId), sealedKey);
            data = BuddyKeysGcmDecrypt(messageKeyBlob, sealedData);
        }
        catch (const std::exception& e)
        {
            BuddyKeysLogException(kBuddyKeysDecryptPrefix, e);
            onError();
            return;
        }
        onResult(data);
    };
    auto failed = [onError]
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"BuddiesKeysSessionPersistence::DecryptBuddyData: Failed to load/store key");
        onError();
    };
    LoadAndSaveKeyAsyk(buddyId, ready, failed, true);
}

// Hands onKey the buddy's key wrapped for the new group, or an empty wrapper if the buddy has no
// key. With a cached key the handlers run before this method returns; otherwise the work continues
// in the callback once the provider has answered.
void BuddiesKeysSessionPersistence::HandleMoveBuddy(std::uint32_t buddyId, std::uint32_t newGroupId,
                                                    const KeyHandler& onKey, const ErrorHandler& onError)
{
    if (HasCachedKey(buddyId))
    {
        // The re-wrap reads the computer's group from the list through the
        // root: without it the key cannot be moved, and the caller must hear so.
        if (!GetBackendRoot())
        {
            onError();
            return;
        }
        if (GetCachedKey(buddyId).IsEmpty())
        {
            // The provider had no key for the buddy: nothing to move.
            DropCachedKey(buddyId);
            onKey(qxhelper::CByteArrayWrapper());
            return;
        }
        qxhelper::ByteArrayTuple wrapped;
        try
        {
            // The partner list must still show the old group here. For a buddy moving from group 5
            // to 9, the cached key is opened with the key of group 5, as read from the list, and
            // sealed for 9. If the list already said 9, the wrong group key would be used to open
            // it.
            wrapped = RewrapForGroup(buddyId, newGroupId);
        }
        catch (const std::exception& e)
        {
            BuddyKeysLogException(kBuddyKeysMovePrefix, e);
            DropCachedKey(buddyId);
            onError();
            return;
        }
        // The cached copy is sealed for the old group and could not be opened once the list shows
        // the new one. Dropping it before onKey makes the next use load the key again.
        DropCachedKey(buddyId);
        onKey(qxhelper::CByteArrayWrapper(wrapped, false));
        return;
    }

    // A move never creates a key: a buddy without one moves without one.
    const std::weak_ptr<BuddiesKeysSessionPersistence> weakSelf = weak_from_this();
    auto ready = [weakSelf, buddyId, newGroupId, onKey, onError](const qxhelper::ByteArrayTuple&)
    {
        const auto self = weakSelf.lock();
        if (!self)
        {
            onError();
            return;
        }
        // The entry the load just made; gone only when a login-state change
        // emptied the cache meanwhile, and then no key can be re-wrapped.
        if (!self->HasCachedKey(buddyId))
        {
            onError();
            return;
        }
        if (self->GetCachedKey(buddyId).IsEmpty())
        {
            // HasCachedKey counts an empty entry as present. Left in place, it would keep a later
            // encryption from asking the provider and creating a key.
            self->DropCachedKey(buddyId);
            onKey(qxhelper::CByteArrayWrapper());
            return;
        }
        qxhelper::ByteArrayTuple wrapped;
        try
        {
            wrapped = self->RewrapForGroup(buddyId, newGroupId);
        }
        catch (const std::exception& e)
        {
            BuddyKeysLogException(kBuddyKeysMovePrefix, e);
            self->DropCachedKey(buddyId);
            onError();
            return;
        }
        self->DropCachedKey(buddyId);
        onKey(qxhelper::CByteArrayWrapper(wrapped, false));
    };
    auto failed = [onError]
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"BuddiesKeysSessionPersistence::HandleMoveBuddy: Failed to load/store key");
        onError();
    };
    LoadAndSaveKeyAsyk(buddyId, ready, failed, false);
}

void BuddiesKeysSessionPersistence::DropCachedKey(std::uint32_t buddyId)
{
    qxhelper::MutexLock lock(m_mutex);
    m_keyCache.erase(buddyId);
}

// Makes sure the cache has an entry for the buddy, then calls onKey. The tuple passed to onKey is
// always empty: it only says that the cache can be read. A cached key or a missing session is
// answered before this method returns, otherwise the answer comes through the dispatcher.
void BuddiesKeysSessionPersistence::LoadAndSaveKeyAsyk(std::uint32_t buddyId, const KeyReady& onKey,
                                                       const Failed& onError, bool create)
{
    if (HasCachedKey(buddyId))
    {
        onKey(qxhelper::ByteArrayTuple());
        return;
    }
    // No root or no session to ask through: the key cannot be had, and the
    // caller is told rather than left waiting.
    const auto access = BuddyKeysAccessSession(GetBackendRoot());
    if (!access)
    {
        onError();
        return;
    }
    // A pending request does not keep this object alive; if it is gone when the answer comes, the
    // caller still hears onError.
    const std::weak_ptr<BuddiesKeysSessionPersistence> weakSelf = weak_from_this();
    const auto wrapper = GetBuddyEncryptionKey::CallbackWrapperType::Factory(
        access->dispatcher, BuddyKeysAnswerOwner(),
        [weakSelf, buddyId, onKey, onError, create](GetBuddyEncryptionKey::ResultCode result,
                                                    const qxhelper::ByteArrayTuple& key)
        {
            const auto self = weakSelf.lock();
            if (!self)
            {
                onError();
                return;
            }
            self->OnGetAnswer(buddyId, result, key, onKey, onError, create);
        },
        kBuddyKeysLoadContext);
    m_getRequest->Execute(access->token, {wrapper, buddyId});
}

// Sorts the provider's answer: a nonzero result is a failure, a missing key is created if allowed,
// and anything else goes into the cache still wrapped, as it came.
void BuddiesKeysSessionPersistence::OnGetAnswer(std::uint32_t buddyId, std::int32_t result,
                                                const qxhelper::ByteArrayTuple& key, const KeyReady& onKey,
                                                const Failed& onError, bool create)
{
    if (result != 0)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"BuddiesKeysSessionPersistence::LoadAndSaveKeyAsynk: Failed to get the encryption key");
        DropCachedKey(buddyId);
        onError();
        return;
    }
    // A first element of 0 means the provider has no key. With create set a key is made; without
    // it the empty key is cached below, and HandleMoveBuddy reads that as nothing to move.
    if (std::get<0>(key) == 0 && create)
    {
        StoreCreatedKey(buddyId, onKey, onError);
        return;
    }
    InsertCachedKey(buddyId, qxhelper::CByteArrayWrapper(key, false));
    onKey(qxhelper::ByteArrayTuple());
}

// Creates a key, puts it in the cache and sends it to the provider. onKey waits for the provider's
// result 0, since data sealed with a key that was never stored could not be opened later.
void BuddiesKeysSessionPersistence::StoreCreatedKey(std::uint32_t buddyId, const KeyReady& onKey, const Failed& onError)
{
    qxhelper::CByteArrayWrapper created;
    try
    {
        CreateKey(buddyId);
        // Read back because CreateKey returns nothing and gives up silently. It also settles
        // overlapping loads: if two calls both create a key, the first one stays cached and both
        // store that same one.
        created = GetCachedKey(buddyId);
    }
    catch (const std::exception& e)
    {
        BuddyKeysLogException(kBuddyKeysLoadPrefix, e);
        onError();
        return;
    }
    if (created.IsEmpty())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"BuddiesKeysSessionPersistence::LoadAndSaveKeyAsynk: Empty encryption key");
        DropCachedKey(buddyId);
        onError();
        return;
    }
    // Asked for again, as the session used for the get request may have ended by the time its
    // answer arrived.
    const auto access = BuddyKeysAccessSession(GetBackendRoot());
    if (!access)
    {
        // The key is not stored at the provider: it must not be used.
        DropCachedKey(buddyId);
        onError();
        return;
    }
    const std::weak_ptr<BuddiesKeysSessionPersistence> weakSelf = weak_from_this();
    const auto wrapper = SetBuddyEncryptionKey::CallbackWrapperType::Factory(
        access->dispatcher, BuddyKeysAnswerOwner(),
        [weakSelf, buddyId, onKey, onError](SetBuddyEncryptionKey::ResultCode result)
        {
            const auto self = weakSelf.lock();
            if (!self)
            {
                onError();
                return;
            }
            if (result != 0)
            {
                qxhelper::LogAtLevel(
                    qxhelper::LogLevelError,
                    L"BuddiesKeysSessionPersistence::LoadAndSaveKeyAsynk: Failed to store the encryption key");
                // Removes the key the provider refused, so that the next request starts over with
                // a load.
                self->DropCachedKey(buddyId);
                onError();
                return;
            }
            onKey(qxhelper::ByteArrayTuple());
        },
        kBuddyKeysLoadContext);
    // What leaves here is the key sealed with the group key, not the plain key.
    m_setRequest->Execute(access->token, {wrapper, buddyId, created.ToByteArrayTuple()});
}

// Caches a new random key sealed for the buddy's current group. Without encryption, root or a
// known group it returns with the cache unchanged, which StoreCreatedKey notices by the empty
// entry.
void BuddiesKeysSessionPersistence::CreateKey(std::uint32_t buddyId)
{
    const auto encryption = GetEncryption();
    if (!encryption || !GetBackendRoot())
        return;
    const std::uint32_t groupId = GetComputerGroup(buddyId);
    if (groupId == 0)
        return;
    const qxencrypt::CryptoKeyAES buddyKey(qxencrypt::RandomSource(), true);
    const qxhelper::ByteArrayTuple wrapped =
        encryption->EncryptWithGroupKey(groupId, buddyKey.ExportKey(), qxencrypt::BlockCipherModeGCM);
    InsertCachedKey(buddyId, qxhelper::CByteArrayWrapper(wrapped, false));
}

// Opens the cached key with the key of the group the list shows now. Each missing piece gives an
// empty blob, so callers must import the result as a key before relying on it.
qxhelper::ByteArrayTuple BuddiesKeysSessionPersistence::GetPlainBuddyKey(std::uint32_t buddyId) const
{
    const auto encryption = GetEncryption();
    if (!encryption || !HasCachedKey(buddyId) || !GetBackendRoot())
        return {};
    const std::uint32_t groupId = GetComputerGroup(buddyId);
    if (groupId == 0)
        return {};
    const auto key = encryption->DecryptKeyWithGroupKey(groupId, GetCachedKey(buddyId).ToByteArrayTuple(),
                                                        qxencrypt::BlockCipherModeGCM);
    return key ? key->ExportKey() : qxhelper::ByteArrayTuple();
}

// Leaves the cache as it is; the callers drop the old entry after success and failure alike.
// Throws when there is nothing to wrap with or the key does not import.
qxhelper::ByteArrayTuple BuddiesKeysSessionPersistence::RewrapForGroup(std::uint32_t buddyId,
                                                                       std::uint32_t newGroupId) const
{
    const auto encryption = GetEncryption();
    if (!encryption)
        throw qxstd::CException("no key ring to re-wrap the key with");
    const qxhelper::ByteArrayTuple plain = GetPlainBuddyKey(buddyId);
    // Importing proves it is a key: wrapping an empty or broken one would
    // hand the provider a key nobody can open.
    const qxencrypt::CryptoKeyAES check(plain);
    (void)check;
    return encryption->EncryptWithGroupKey(newGroupId, plain, qxencrypt::BlockCipherModeGCM);
}

// Returns 0 when the list is gone or does not know the computer; callers treat 0 as no group.
std::uint32_t BuddiesKeysSessionPersistence::GetComputerGroup(std::uint32_t buddyId) const
{
    boost::shared_ptr<qxpartnerlist::IPartnerList> list;
    {
        // Held only while the weak reference is turned into a strong one, so the list is queried
        // without the mutex.
        qxhelper::MutexLock lock(m_mutex);
        list = m_partnerList.lock();
    }
    if (!list)
        return 0;
    const auto computer = list->GetComputerByID(qxpartnerlist::PListComputerID(buddyId));
    return computer ? computer->GetGroupID().GetValue() : 0;
}

bool BuddiesKeysSessionPersistence::HasCachedKey(std::uint32_t buddyId) const
{
    qxhelper::MutexLock lock(m_mutex);
    return m_keyCache.count(buddyId) != 0;
}

// Returns an empty wrapper both for a missing entry and for one cached as empty; only HasCachedKey
// tells them apart.
qxhelper::CByteArrayWrapper BuddiesKeysSessionPersistence::GetCachedKey(std::uint32_t buddyId) const
{
    qxhelper::MutexLock lock(m_mutex);
    const auto found = m_keyCache.find(buddyId);
    return found != m_keyCache.end() ? found->second : qxhelper::CByteArrayWrapper();
}

void BuddiesKeysSessionPersistence::InsertCachedKey(std::uint32_t buddyId, const qxhelper::CByteArrayWrapper& key)
{
    qxhelper::MutexLock lock(m_mutex);
    // emplace leaves an existing entry untouched, so a late answer cannot replace a key already in
    // use. To change a key, drop the old entry first.
    m_keyCache.emplace(buddyId, key);
}

// The strong pointer keeps the root alive while the caller works with it; null means it was never
// set or is gone.
std::shared_ptr<BuddiesKeysSessionPersistence::BackendRoot> BuddiesKeysSessionPersistence::GetBackendRoot() const
{
    qxhelper::MutexLock lock(m_mutex);
    return m_backendRoot.lock();
}

// Returns a shared pointer, so a caller can finish with the object it got even if a new login
// replaces the member meanwhile.
std::shared_ptr<qxencrypt::IBuddyDataEncryption> BuddiesKeysSessionPersistence::GetEncryption() const
{
    qxhelper::MutexLock lock(m_mutex);
    return m_encryption;
}

} // namespace qxmodellocator
