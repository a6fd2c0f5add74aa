/*
 * Fills in the error value; a constructor that takes no category leaves the class's default, the
 * backend's numbering, in place.
 */
#include "account/async/ErrorCode.h"

#include <utility>

namespace qxguibackend
{

ErrorCode::ErrorCode(std::int32_t id) : Id(id) {}

ErrorCode::ErrorCode(std::int32_t id, std::int32_t category) : Category(category), Id(id) {}

ErrorCode::ErrorCode(std::int32_t id, std::int32_t category, std::wstring message)
    : Category(category), Message(std::move(message)), Id(id)
{
}

ErrorCode::ErrorCode(std::int32_t id, std::wstring message) : Message(std::move(message)), Id(id) {}

} // namespace qxguibackend
