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
namespace Detail
{
class ISender;
}

namespace Account
{
class ICompany;

// A state of the account session as its readers see it: 0 initializing,
// 1 connected, 2 suspended, 3 terminated. Only the connected state carries
// the whole identity and the session's objects.
class IAccountSessionData
{
public:
    virtual std::int32_t GetState() const = 0;
    virtual std::uint32_t GetAccountId() const = 0;
    virtual std::uint32_t GetSessionId() const = 0;
    virtual qxhelper::ByteArrayTuple GetSessionSecret() const = 0;
    virtual std::wstring GetLoginToken() const = 0;
    virtual std::shared_ptr<qxencrypt::IBuddyDataEncryption> GetBuddyDataEncryption() const = 0;
    virtual std::shared_ptr<Detail::ISender> GetSender() const = 0;
    virtual std::shared_ptr<ICompany> GetCompany() const = 0;
    virtual ~IAccountSessionData() = default;
};

} // namespace Account
} // namespace qxguibackend
