#pragma once

#include <cstdint>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "crypto/OnlineAuthToken.h"
#include "foundation/text/ByteArrayTuple.h"
#include "foundation/threads/CallbackWrapper.h"
#include "ipc/securenetwork/ISecureNetwork.h"

namespace qxprovidercommunication
{
namespace BuddyProvider
{

// Fetches the encryption key the buddy provider keeps for a buddy id. The
// outcome reaches the caller's wrapper exactly once, on the caller's
// dispatcher: (Success, key), (Failed, empty) or (InvalidArguments, empty);
// nothing is reported only when no wrapper was given.
class GetBuddyEncryptionKey
{
public:
    enum ResultCode : std::int32_t
    {
        Success = 0,
        Failed = 1,
        InvalidArguments = 2,
    };

    using CallbackWrapperType = qxclientbase::CallbackWrapper<qxclientbase::CallbackWrapperBehaviour::MandatoryOneShot,
                                                              ResultCode, qxhelper::ByteArrayTuple>;

    struct ExecuteParameters
    {
        boost::shared_ptr<CallbackWrapperType> cbWrapper;
        std::uint32_t buddyId = 0;
    };

    // An empty secure network means the process-wide one at the time of each
    // Execute.
    explicit GetBuddyEncryptionKey(std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork);

    void Execute(const qxencrypt::OnlineAuthToken& loginToken, const ExecuteParameters& parameters) const;

private:
    std::shared_ptr<qxencrypt::ISecureNetwork> m_secureNetwork;
};

// Stores an encryption key for a buddy id at the buddy provider; the outcome
// is reported as for GetBuddyEncryptionKey, without the key.
class SetBuddyEncryptionKey
{
public:
    enum ResultCode : std::int32_t
    {
        Success = 0,
        Failed = 1,
        InvalidArguments = 2,
    };

    using CallbackWrapperType =
        qxclientbase::CallbackWrapper<qxclientbase::CallbackWrapperBehaviour::MandatoryOneShot, ResultCode>;

    struct ExecuteParameters
    {
        boost::shared_ptr<CallbackWrapperType> cbWrapper;
        std::uint32_t buddyId = 0;
        qxhelper::ByteArrayTuple key;
    };

    explicit SetBuddyEncryptionKey(std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork);

    void Execute(const qxencrypt::OnlineAuthToken& loginToken, const ExecuteParameters& parameters) const;

private:
    std::shared_ptr<qxencrypt::ISecureNetwork> m_secureNetwork;
};

} // namespace BuddyProvider
} // namespace qxprovidercommunication
