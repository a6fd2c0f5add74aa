#pragma once

#include <cstdint>

#include "foundation/text/ByteArrayTuple.h"

namespace qxguibackend
{
namespace Detail
{

// What a command of the logged-in session carries to prove it belongs to
// the session: the account id (6), the session id (22) and the session secret
// (93). The secret's bytes are shared, never copied.
struct SessionIdentity
{
    std::uint32_t accountId = 0;
    std::uint32_t sessionId = 0;
    qxhelper::ByteArrayTuple sessionSecret;
};

} // namespace Detail
} // namespace qxguibackend
