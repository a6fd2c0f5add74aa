#pragma once

#include <cstdint>
#include <functional>

#include "foundation/text/ByteArrayTuple.h"

namespace qxguibackend
{
namespace Detail
{

// The server's store of encrypted login tokens for single sign-on, keyed by
// the verification token of the sign-on notification. Every call reports
// exactly one outcome.
class ISsoTokenStorage
{
public:
    enum ErrorCode : std::int32_t
    {
        NoError = 0,
        // The server holds no token for this verification token.
        TokenNotFound = 1,
        // Transport failure, unexpected answer, missing answer value or any
        // other server error.
        Failed = 2,
        // Not sent: an argument was empty.
        InvalidArguments = 3,
    };

    using GetCallback =
        std::function<void(ErrorCode error, std::uint32_t tokenId, const qxhelper::ByteArrayTuple& token)>;
    using StoreCallback = std::function<void(ErrorCode error)>;

    virtual ~ISsoTokenStorage() = default;

    virtual void GetSsoLoginToken(const qxhelper::ByteArrayTuple& verificationToken, GetCallback callback) = 0;
    virtual void StoreSsoLoginToken(const qxhelper::ByteArrayTuple& verificationToken, std::uint32_t tokenId,
                                    const qxhelper::ByteArrayTuple& token, StoreCallback callback) = 0;
};

} // namespace Detail
} // namespace qxguibackend
