/*
 * Sends key/value store commands for an account to its servers, and wraps or unwraps feature keys
 * with the account key. The store, load, list and delete methods differ only in command type,
 * version flag and parameters; they run through Send, which gets the network, checks readiness,
 * adds the token and passes the command on with the callback. SetAccountSession supplies the token
 * and SetBuddyDataEncryption the key ring, in either order, and Invalidate drops both. These two
 * share one mutex. When Send returns false, the callback is dropped uncalled, so callers must
 * handle the return value too.
 */
#include "account/storage/AccountStorageConnector.h"

#include <utility>

#include "account/AccountWire.h"
#include "crypto/CryptoException.h"
#include "crypto/IBuddyDataEncryption.h"
#include "crypto/ICipher.h"
#include "crypto/OnlineAuthToken.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"
#include "ipc/securenetwork/SecureNetwork.h"
#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{

namespace
{
namespace Wire = AccountWire::Storage;

// Parameter 3 of every storage command.
constexpr std::int32_t Versioned = 2;
constexpr std::int32_t Unversioned = 1;
// Feature keys are wrapped as the account's other keys are.
constexpr std::uint32_t FeatureKeyMode = qxencrypt::BlockCipherModeCBC;
} // namespace

// State that changes after construction, kept together so that one lock covers both halves. The
// helpers do not lock themselves: the caller must hold the lock, as their QX_REQUIRES marks say.
class AccountStorageConnector::InnerImpl
{
public:
    qxhelper::Mutex lock;
    std::shared_ptr<qxencrypt::IBuddyDataEncryption> encryption QX_GUARDED_BY(lock);
    qxencrypt::OnlineAuthToken token QX_GUARDED_BY(lock);

    // The key ring only has to be present. Send puts nothing from it into a command, yet holds
    // commands back until it is set.
    bool IsReady() const QX_REQUIRES(lock) { return encryption && token.IsValid(); }
    qxencrypt::StoredDataKeyHandle GetAccountKeyHandle() const QX_REQUIRES(lock)
    {
        // Without a key ring this gives an empty handle, which EncodeAccountStorageFeatureKey
        // detects through HasKey.
        return encryption ? encryption->GetAccountKeyHandle() : qxencrypt::StoredDataKeyHandle();
    }
};

AccountStorageConnector::AccountStorageConnector(SecureNetworkSource source)
    : m_source(std::move(source)), m_inner(std::make_unique<InnerImpl>())
{
}

AccountStorageConnector::~AccountStorageConnector()
{
    // Members are destroyed in reverse order of declaration, m_signal last. Detaching the handlers
    // here cuts them off while m_inner and m_source still exist.
    m_signal.disconnect_all_slots();
}

void AccountStorageConnector::SetAccountSession(const std::shared_ptr<Account::IAccountSession>& session)
{
    // A null session keeps the token already held; dropping it takes Invalidate.
    if (!session)
        return;
    // The lock is held while the session makes the token, so a concurrent Send waits and then uses
    // the new token.
    qxhelper::MutexLock guard(m_inner->lock);
    m_inner->token = session->CreateOnlineAuthToken(ProviderName, 0, boost::none);
}

// Handlers are attached in call order. Dropping the returned connection does not detach the
// handler: the caller has to disconnect it or hold it in a scoped_connection.
boost::signals2::connection AccountStorageConnector::Connect(Handler handler)
{
    return m_signal.connect(std::move(handler), boost::signals2::at_back);
}

// A null pointer is accepted and makes the connector not ready, so later sends return false until
// a key ring is set again.
void AccountStorageConnector::SetBuddyDataEncryption(
    const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption)
{
    qxhelper::MutexLock guard(m_inner->lock);
    m_inner->encryption = encryption;
}

void AccountStorageConnector::Invalidate()
{
    {
        // Both go under one lock, so no Send finds the token without the key ring having been
        // cleared too. A Send already past its locked block still hands its command over.
        qxhelper::MutexLock guard(m_inner->lock);
        m_inner->encryption.reset();
        m_inner->token = qxencrypt::OnlineAuthToken();
    }
    qxhelper::LogMessage(L"AccountStorageConnector: Invalidated", qxhelper::LogLevelInfo);
}

qxencrypt::StoredDataKeyHandle AccountStorageConnector::DecodeAccountStorageFeatureKey(
    const qxhelper::ByteArrayTuple& bytes)
{
    // Held through the whole import, so the key ring checked below is the one whose account key
    // opens the bytes.
    qxhelper::MutexLock guard(m_inner->lock);
    if (!m_inner->encryption)
        return {};
    try
    {
        return qxencrypt::StoredDataKeyHandle::ImportKey(m_inner->GetAccountKeyHandle(), bytes, FeatureKeyMode);
    }
    catch (const qxencrypt::CryptoException& e)
    {
        qxhelper::LogException(L"AccountStorageConnector: Decode error", e);
    }
    catch (const qxstd::CException& e)
    {
        // The bytes come from the server: whatever the key store refuses
        // them with, they give no key and never end the program.
        qxhelper::LogException(L"AccountStorageConnector: Decode error", e);
    }
    return {};
}

bool AccountStorageConnector::EncodeAccountStorageFeatureKey(const qxencrypt::StoredDataKeyHandle& featureKey,
                                                             qxhelper::ByteArrayTuple& bytes)
{
    // Only fetching the account key needs the lock. The export works on this local handle, so
    // other threads need not wait for it.
    qxencrypt::StoredDataKeyHandle accountKey;
    {
        qxhelper::MutexLock guard(m_inner->lock);
        accountKey = m_inner->GetAccountKeyHandle();
    }
    if (!accountKey.HasKey())
        return false;
    try
    {
        // If the export throws, the assignment does not happen and the caller's bytes stay as they
        // were.
        bytes = featureKey.ExportSecretKey(accountKey, FeatureKeyMode);
        return true;
    }
    catch (const qxencrypt::CryptoException& e)
    {
        qxhelper::LogException(L"AccountStorageConnector: Encryption error", e);
    }
    catch (const qxstd::CException& e)
    {
        qxhelper::LogException(L"AccountStorageConnector: Encryption error", e);
    }
    return false;
}

bool AccountStorageConnector::Send(std::uint8_t type, bool versioned, const Filler& fill, AnswerCallback callback)
{
    // Asked before the lock is taken, so the source runs without it. The test of m_source matters
    // because calling an empty std::function throws.
    const std::shared_ptr<qxencrypt::ISecureNetwork> network = m_source ? m_source() : nullptr;
    if (!network)
        return false;
    qxhelper::BCommand command(type);
    command.SetCommandClass(AccountWire::Storage::StorageClass);
    {
        // Readiness check and token reads share one lock; otherwise Invalidate could clear the
        // token between them and the command would carry an empty one.
        qxhelper::MutexLock guard(m_inner->lock);
        if (!m_inner->IsReady())
            return false;
        command.AddParamByteArrayWrapper(Wire::ParamTokenSignature, m_inner->token.GetSignature());
        command.AddParamByteArrayWrapper(Wire::ParamTokenData, m_inner->token.GetData());
    }
    command.AddParamValue(Wire::ParamVersioned, versioned ? Versioned : Unversioned);
    // Runs before Send returns and is not kept, which is why the callers' lambdas may capture
    // their arguments by reference. Deferring it would leave those references dangling.
    fill(command);
    network->SendBCommand(AccountWire::Storage::Destination, command, std::move(callback));
    // True means handed to the network, not that the server accepted the command; that outcome
    // belongs to the callback.
    return true;
}

bool AccountStorageConnector::StoreValueVersioned(const boost::uuids::uuid& area, const std::wstring& key,
                                                  const qxhelper::ByteArrayTuple& value,
                                                  const boost::uuids::uuid& version, AnswerCallback callback)
{
    // The version flag and the version parameter go together: here parameter 3 is 2 and a version
    // follows, while StoreValueUnversioned sends 1 and no version.
    return Send(
        Wire::TypeStoreValue, true,
        [&](qxhelper::BCommand& command)
        {
            command.AddParamUUID(Wire::ParamArea, area);
            command.AddParamString(Wire::ParamKey, key);
            command.AddParamByteArray(Wire::ParamValue, value);
            command.AddParamUUID(Wire::ParamStoreVersion, version);
        },
        std::move(callback));
}

bool AccountStorageConnector::StoreValueUnversioned(const boost::uuids::uuid& area, const std::wstring& key,
                                                    const qxhelper::ByteArrayTuple& value, AnswerCallback callback)
{
    return Send(
        Wire::TypeStoreValue, false,
        [&](qxhelper::BCommand& command)
        {
            command.AddParamUUID(Wire::ParamArea, area);
            command.AddParamString(Wire::ParamKey, key);
            command.AddParamByteArray(Wire::ParamValue, value);
        },
        std::move(callback));
}

bool AccountStorageConnector::LoadVersionedValue(const boost::uuids::uuid& area, const std::wstring& key,
                                                 AnswerCallback callback)
{
    return Send(
        Wire::TypeLoadValue, true,
        [&](qxhelper::BCommand& command)
        {
            command.AddParamUUID(Wire::ParamArea, area);
            command.AddParamString(Wire::ParamKey, key);
        },
        std::move(callback));
}

bool AccountStorageConnector::LoadUnversionedValue(const boost::uuids::uuid& area, const std::wstring& key,
                                                   AnswerCallback callback)
{
    return Send(
        Wire::TypeLoadValue, false,
        [&](qxhelper::BCommand& command)
        {
            command.AddParamUUID(Wire::ParamArea, area);
            command.AddParamString(Wire::ParamKey, key);
        },
        std::move(callback));
}

bool AccountStorageConnector::ListVersionedKeys(const boost::uuids::uuid& area, AnswerCallback callback)
{
    return Send(
        Wire::TypeListKeys, true, [&](qxhelper::BCommand& command) { command.AddParamUUID(Wire::ParamArea, area); },
        std::move(callback));
}

bool AccountStorageConnector::ListUnversionedKeys(const boost::uuids::uuid& area, AnswerCallback callback)
{
    return Send(
        Wire::TypeListKeys, false, [&](qxhelper::BCommand& command) { command.AddParamUUID(Wire::ParamArea, area); },
        std::move(callback));
}

bool AccountStorageConnector::DeleteVersionedKey(const boost::uuids::uuid& area, const std::wstring& key,
                                                 const boost::uuids::uuid& version, AnswerCallback callback)
{
    // The version travels under ParamDeleteVersion, a different parameter from the
    // ParamStoreVersion used for storing.
    return Send(
        Wire::TypeDeleteKey, true,
        [&](qxhelper::BCommand& command)
        {
            command.AddParamUUID(Wire::ParamArea, area);
            command.AddParamString(Wire::ParamKey, key);
            command.AddParamUUID(Wire::ParamDeleteVersion, version);
        },
        std::move(callback));
}

bool AccountStorageConnector::DeleteUnversionedKey(const boost::uuids::uuid& area, const std::wstring& key,
                                                   AnswerCallback callback)
{
    return Send(
        Wire::TypeDeleteKey, false,
        [&](qxhelper::BCommand& command)
        {
            command.AddParamUUID(Wire::ParamArea, area);
            command.AddParamString(Wire::ParamKey, key);
        },
        std::move(callback));
}

bool AccountStorageConnector::ListValues(const boost::uuids::uuid& area, bool versioned,
                                         const qxhelper::ByteArrayTuple& bytes, AnswerCallback callback)
{
    return Send(
        Wire::TypeListValues, versioned,
        [&](qxhelper::BCommand& command)
        {
            command.AddParamUUID(Wire::ParamArea, area);
            // When the first tuple element is 0, the parameter is left out altogether instead of
            // being sent empty.
            if (std::get<0>(bytes) != 0)
                command.AddParamByteArray(Wire::ParamListFrom, bytes);
        },
        std::move(callback));
}

} // namespace qxguibackend
