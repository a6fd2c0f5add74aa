#pragma once

#include <cstdint>
#include <utility>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{
namespace RouterSupport
{

// The account and session the session data names now; both 0 without it.
inline std::pair<std::uint32_t, std::uint32_t> CurrentAccountAndSession(
    const boost::shared_ptr<Dependency::PListDependency>& dependency)
{
    const auto data = dependency ? dependency->GetAccountSessionData() : nullptr;
    if (!data)
        return {0, 0};
    return {data->GetAccountId(), data->GetSessionId()};
}

// A 4-byte value of the packet; none when it is absent or of another length.
template <typename T>
boost::optional<T> ReadValue(const qxhelper::BCommand& packet, std::uint8_t id)
{
    const auto value = packet.GetParamValue<T>(id);
    if (value.first != sizeof(T))
        return boost::none;
    return value.second;
}

} // namespace RouterSupport
} // namespace Detail
} // namespace qxpartnerlist
