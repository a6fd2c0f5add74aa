#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/text/ByteArrayTuple.h"

namespace qxencrypt
{
class IBuddyDataEncryption;
}

namespace qxguibackend
{
namespace Account
{
class ICompany;
}

namespace Detail
{
class ISender;

// What the account knows once a login has completed, handed to the session's
// NewConnection. The connected state keeps it unchanged for its whole life;
// the suspended state remembers only the account id and the login token.
struct ConnectionRecord
{
    std::uint32_t accountId = 0;
    // This device's id at the master, the first value of every online token.
    std::uint32_t deviceMarrockId = 0;
    std::uint32_t sessionId = 0;
    // The bytes are shared with whoever else holds the secret (the sender's
    // session identity), never copied.
    qxhelper::ByteArrayTuple sessionSecret;
    std::shared_ptr<qxencrypt::IBuddyDataEncryption> buddyDataEncryption;
    std::shared_ptr<ISender> sender;
    std::wstring loginToken;
    std::shared_ptr<Account::ICompany> company;
};

} // namespace Detail
} // namespace qxguibackend
