#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "foundation/text/ByteArrayTuple.h"
#include "foundation/threads/CallbackWrapper.h"
#include "foundation/threads/CallbackWrapperBehaviour.h"

namespace qxencrypt
{
class ICryptoKey;
} // namespace qxencrypt

namespace qxguibackend
{
namespace ClientConnector
{

// What a connect request to a partner carries. The caller sets the mode, the
// target and, when it already knows it, the target's session; the partner
// list's connector adds the data of the running account session and the
// report of a connection that happened.
struct ClientConnectParams
{
    // Runs on the front end, once, with the Marrock ID connected to.
    using HadConnectionCallback =
        qxclientbase::CallbackWrapper<qxclientbase::CallbackWrapperBehaviour::OneShot, unsigned int>;

    struct TargetSession
    {
        std::int32_t kind = 0;
        std::uint32_t accountId = 0;
        std::uint32_t targetId = 0;
        qxhelper::ByteArrayTuple session;
        std::uint32_t sessionId = 0;
    };

    struct AccountSession
    {
        bool present = false;
        std::uint32_t accountId = 0;
        std::uint32_t sessionId = 0;
        qxhelper::ByteArrayTuple session;
        boost::shared_ptr<qxencrypt::ICryptoKey> key;
    };

    std::int32_t connectionMode = 0;
    std::uint32_t targetId = 0;
    // Non-zero when the caller already filled the target's session.
    std::int32_t targetSessionId = 0;
    TargetSession targetSession;
    AccountSession accountSession;
    boost::shared_ptr<HadConnectionCallback> hadConnectionCallback;
};

} // namespace ClientConnector
} // namespace qxguibackend
