#pragma once

// The length-prefixed layout of command lists, walked plainly so that a
// fuzzer can check a reader against it: each element is a 4-byte length
// (little-endian, as the fuzz host) followed by that many bytes, up to the
// end of the input.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qxfuzz
{

// Hands each element's bytes to `visit` in order. False when a length does
// not fit in what is left, or when `visit` answers false (the walk stops
// there); true when the elements fill the input exactly.
template <typename Visit>
bool WalkLengthPrefixed(const std::uint8_t* data, std::size_t size, Visit&& visit)
{
    std::size_t p = 0;
    while (p < size)
    {
        if (size - p < 4)
            return false;
        std::uint32_t n;
        std::memcpy(&n, data + p, 4);
        if (n > size - p - 4)
            return false;
        if (!visit(data + p + 4, static_cast<std::size_t>(n)))
            return false;
        p += 4 + n;
    }
    return true;
}

} // namespace qxfuzz
