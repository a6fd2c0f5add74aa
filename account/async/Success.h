#pragma once

namespace qxguibackend
{

// The result of an operation that delivers no value: reaching the result
// handler is the whole message.
struct Success
{
};

inline constexpr bool operator==(const Success&, const Success&) { return true; }
inline constexpr bool operator!=(const Success&, const Success&) { return false; }

} // namespace qxguibackend
