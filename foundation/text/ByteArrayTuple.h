#pragma once

#include <cstdint>
#include <cstring>
#include <tuple>

#include <boost/shared_array.hpp>

namespace qxhelper
{

// Binary data as it travels through the system: a length and a shared array.
// Copies share the bytes; an empty tuple has length 0 and a null array.
using ByteArrayTuple = std::tuple<std::uint64_t, boost::shared_array<std::uint8_t>>;

// A fresh tuple of n bytes left uninitialised; n = 0 gives a null array.
inline ByteArrayTuple CreateByteArrayTuple(std::uint64_t n)
{
    if (n == 0)
        return ByteArrayTuple(0, boost::shared_array<std::uint8_t>());
    return ByteArrayTuple(n, boost::shared_array<std::uint8_t>(new std::uint8_t[n]));
}

// A fresh tuple of n zero bytes; n = 0 gives a null array.
inline ByteArrayTuple CreateZeroedByteArrayTuple(std::uint64_t n)
{
    if (n == 0)
        return ByteArrayTuple(0, boost::shared_array<std::uint8_t>());
    return ByteArrayTuple(n, boost::shared_array<std::uint8_t>(new std::uint8_t[n]()));
}

// A fresh tuple holding a copy of n bytes from source; n = 0 gives a null array.
inline ByteArrayTuple CreateByteArrayTupleCopy(const void* source, std::uint64_t n)
{
    ByteArrayTuple result = CreateByteArrayTuple(n);
    if (n != 0)
        std::memcpy(std::get<1>(result).get(), source, n);
    return result;
}

} // namespace qxhelper
