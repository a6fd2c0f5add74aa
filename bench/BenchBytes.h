#pragma once

// Wire pieces the benchmarks write their lists and commands from.

#include <cstdint>
#include <string>
#include <vector>

namespace qxbench
{

inline std::vector<std::uint8_t> U32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// UTF-16LE with its two-byte terminator, from ASCII.
inline std::vector<std::uint8_t> Wide(const std::string& ascii)
{
    std::vector<std::uint8_t> out;
    for (const char c : ascii)
    {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

} // namespace qxbench
