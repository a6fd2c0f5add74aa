/*
 * Builds error values from typed ids and tests them, turning each enumerator into its number and
 * pairing it with the category that belongs to its enum.
 */
#include "account/async/AccountErrors.h"

#include <utility>

namespace qxguibackend
{
namespace AccountErrors
{

ErrorCode Make(Backend id, std::wstring message)
{
    return ErrorCode(static_cast<std::int32_t>(id), ErrorCode::CategoryBackend, std::move(message));
}

ErrorCode Make(AccountState id) { return ErrorCode(static_cast<std::int32_t>(id), ErrorCode::CategoryAccount); }

bool Is(const ErrorCode& error, Backend id)
{
    // The number alone is ambiguous: 9 is Cancelled among the backend's ids but SessionInvalid
    // among the master's.
    return error.GetCategory() == ErrorCode::CategoryBackend && error.GetId() == static_cast<std::int32_t>(id);
}

bool Is(const ErrorCode& error, AccountState id)
{
    return error.GetCategory() == ErrorCode::CategoryAccount && error.GetId() == static_cast<std::int32_t>(id);
}

bool Is(const ErrorCode& error, Master code)
{
    return error.GetCategory() == ErrorCode::CategoryMaster && error.GetId() == static_cast<std::int32_t>(code);
}

} // namespace AccountErrors
} // namespace qxguibackend
