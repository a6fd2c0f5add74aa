#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>
#include <boost/uuid/uuid.hpp>

#include "crypto/StoredDataKeyHandle.h"
#include "foundation/text/ByteArrayTuple.h"
#include "ipc/securenetwork/ISecureNetwork.h"

namespace qxencrypt
{
class IBuddyDataEncryption;
}

namespace qxguibackend
{

// The account's key/value store on the servers. Every storage operation
// answers whether its command left; the answer of the server, or the error of
// the transport, reaches only the callback given with it. Nothing leaves while
// the connector has no session token or no key ring of the account.
class IAccountStorageConnector
{
public:
    using AnswerCallback = qxencrypt::ISecureNetwork::AcknowledgeCallback;
    using Handler = std::function<void()>;

    virtual ~IAccountStorageConnector() = default;

    virtual boost::signals2::connection Connect(Handler handler) = 0;
    virtual void SetBuddyDataEncryption(const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption) = 0;
    // Drops the key ring and the token: nothing leaves until both are set again.
    virtual void Invalidate() = 0;

    // Feature keys are stored wrapped with the account key. Decode gives an
    // empty handle for bytes the account key does not open.
    virtual qxencrypt::StoredDataKeyHandle DecodeAccountStorageFeatureKey(const qxhelper::ByteArrayTuple& bytes) = 0;
    virtual bool EncodeAccountStorageFeatureKey(const qxencrypt::StoredDataKeyHandle& featureKey,
                                                qxhelper::ByteArrayTuple& bytes) = 0;

    virtual bool StoreValueVersioned(const boost::uuids::uuid& area, const std::wstring& key,
                                     const qxhelper::ByteArrayTuple& value, const boost::uuids::uuid& version,
                                     AnswerCallback callback) = 0;
    virtual bool StoreValueUnversioned(const boost::uuids::uuid& area, const std::wstring& key,
                                       const qxhelper::ByteArrayTuple& value, AnswerCallback callback) = 0;
    virtual bool LoadVersionedValue(const boost::uuids::uuid& area, const std::wstring& key,
                                    AnswerCallback callback) = 0;
    virtual bool LoadUnversionedValue(const boost::uuids::uuid& area, const std::wstring& key,
                                      AnswerCallback callback) = 0;
    virtual bool ListVersionedKeys(const boost::uuids::uuid& area, AnswerCallback callback) = 0;
    virtual bool ListUnversionedKeys(const boost::uuids::uuid& area, AnswerCallback callback) = 0;
    virtual bool DeleteVersionedKey(const boost::uuids::uuid& area, const std::wstring& key,
                                    const boost::uuids::uuid& version, AnswerCallback callback) = 0;
    virtual bool DeleteUnversionedKey(const boost::uuids::uuid& area, const std::wstring& key,
                                      AnswerCallback callback) = 0;
    virtual bool ListValues(const boost::uuids::uuid& area, bool versioned, const qxhelper::ByteArrayTuple& bytes,
                            AnswerCallback callback) = 0;
};

} // namespace qxguibackend
