#pragma once

#include <string>

#include <boost/optional.hpp>

#include "foundation/text/ByteArrayTuple.h"

namespace qxguibackend
{
namespace Detail
{

// Turns an account's login token into the blob that the server keeps for
// single sign-on, and back, with the key text that the sign-on notification
// delivers.
class ISsoTokenEncryption
{
public:
    virtual ~ISsoTokenEncryption() = default;

    // The blob, or empty on failure.
    virtual qxhelper::ByteArrayTuple EncryptLoginToken(const std::wstring& token, const std::wstring& keyText) = 0;
    // The token, or nothing when the blob is malformed or the key text wrong.
    virtual boost::optional<std::wstring> DecryptLoginToken(const qxhelper::ByteArrayTuple& blob,
                                                            const std::wstring& keyText) = 0;
};

} // namespace Detail
} // namespace qxguibackend
