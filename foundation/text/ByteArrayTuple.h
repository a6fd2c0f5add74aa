#pragma once

#include <cstdint>
#include <tuple>

#include <boost/shared_array.hpp>

namespace qxhelper
{

// Binary data as it travels through the system: a length and a shared array.
// Copies share the bytes; an empty tuple has length 0 and a null array.
using ByteArrayTuple = std::tuple<std::uint64_t, boost::shared_array<std::uint8_t>>;

} // namespace qxhelper
