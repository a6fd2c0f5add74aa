#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/noncopyable.hpp>
#include <boost/signals2/signal.hpp>

#include "account/AccountWire.h"
#include "account/session/IAccountSession.h"
#include "account/storage/IAccountStorageConnector.h"

namespace qxhelper
{
class BCommand;
}

namespace qxguibackend
{

// Builds the storage commands (class 31), proves each with the session's
// token for the storage provider and hands it to the secure network for
// destination 24, which gives the answer to the caller's callback. The
// connector keeps no record of what it sent. Ready only while it holds both a
// valid token and the account's key ring; any thread may call it.
class AccountStorageConnector : public IAccountStorageConnector, private boost::noncopyable
{
public:
    static constexpr const char* ProviderName = "AccountStorageProvider";

    // Where the commands go, asked at each send. A source that yields
    // nothing makes every send fail.
    using SecureNetworkSource = std::function<std::shared_ptr<qxencrypt::ISecureNetwork>()>;

    explicit AccountStorageConnector(SecureNetworkSource source);
    ~AccountStorageConnector() override;

    // Takes the session's token for the storage provider (an empty token when
    // the session is not connected). An empty session changes nothing.
    void SetAccountSession(const std::shared_ptr<Account::IAccountSession>& session);

    boost::signals2::connection Connect(Handler handler) override;
    void SetBuddyDataEncryption(const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption) override;
    void Invalidate() override;

    qxencrypt::StoredDataKeyHandle DecodeAccountStorageFeatureKey(const qxhelper::ByteArrayTuple& bytes) override;
    bool EncodeAccountStorageFeatureKey(const qxencrypt::StoredDataKeyHandle& featureKey,
                                        qxhelper::ByteArrayTuple& bytes) override;

    bool StoreValueVersioned(const boost::uuids::uuid& area, const std::wstring& key,
                             const qxhelper::ByteArrayTuple& value, const boost::uuids::uuid& version,
                             AnswerCallback callback) override;
    bool StoreValueUnversioned(const boost::uuids::uuid& area, const std::wstring& key,
                               const qxhelper::ByteArrayTuple& value, AnswerCallback callback) override;
    bool LoadVersionedValue(const boost::uuids::uuid& area, const std::wstring& key,
                            AnswerCallback callback) override;
    bool LoadUnversionedValue(const boost::uuids::uuid& area, const std::wstring& key,
                              AnswerCallback callback) override;
    bool ListVersionedKeys(const boost::uuids::uuid& area, AnswerCallback callback) override;
    bool ListUnversionedKeys(const boost::uuids::uuid& area, AnswerCallback callback) override;
    bool DeleteVersionedKey(const boost::uuids::uuid& area, const std::wstring& key,
                            const boost::uuids::uuid& version, AnswerCallback callback) override;
    bool DeleteUnversionedKey(const boost::uuids::uuid& area, const std::wstring& key,
                              AnswerCallback callback) override;
    bool ListValues(const boost::uuids::uuid& area, bool versioned, const qxhelper::ByteArrayTuple& bytes,
                    AnswerCallback callback) override;

private:
    class InnerImpl;
    // Adds what follows the token and parameter 3 to a command.
    using Filler = std::function<void(qxhelper::BCommand&)>;

    bool Send(std::uint8_t type, bool versioned, const Filler& fill, AnswerCallback callback);

    boost::signals2::signal<void()> m_signal;
    const SecureNetworkSource m_source;
    const std::unique_ptr<InnerImpl> m_inner;
};

} // namespace qxguibackend
