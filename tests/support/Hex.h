#pragma once

// Bytes as hex digits, two a byte: the form in which the stand-ins' records,
// the python peers and the openssl command line show binary values, and the
// way back. Lower case unless a test compares with a text that has capitals.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/text/ByteArrayTuple.h"

namespace qxpeers
{

enum class HexCase
{
    Lower,
    Upper
};

inline std::string BytesToHex(const void* data, std::size_t size, HexCase letters = HexCase::Lower)
{
    const char* const digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i)
    {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0F];
    }
    return hex;
}

inline std::string BytesToHex(const std::vector<std::uint8_t>& bytes, HexCase letters = HexCase::Lower)
{
    return BytesToHex(bytes.data(), bytes.size(), letters);
}

// The bytes of a string as they are (no text encoding involved).
inline std::string BytesToHex(const std::string& bytes, HexCase letters = HexCase::Lower)
{
    return BytesToHex(bytes.data(), bytes.size(), letters);
}

// An empty tuple (length 0, or no array) gives an empty text.
inline std::string BytesToHex(const qxhelper::ByteArrayTuple& bytes, HexCase letters = HexCase::Lower)
{
    const auto& data = std::get<1>(bytes);
    return data ? BytesToHex(data.get(), static_cast<std::size_t>(std::get<0>(bytes)), letters) : std::string();
}

// Little-endian u32 as the records show it ("07000000" for 7).
inline std::string HexU32(std::uint32_t value)
{
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return BytesToHex(bytes, sizeof bytes);
}

// UTF-16LE of an ASCII text, with the terminating NUL unless asked not to:
// the form texts travel in commands.
inline std::string HexWide(const std::string& ascii, bool terminator = true)
{
    std::string bytes;
    for (char c : ascii)
    {
        bytes += c;
        bytes += '\0';
    }
    if (terminator)
        bytes += std::string(2, '\0');
    return BytesToHex(bytes);
}

inline std::vector<std::uint8_t> HexToBytes(const std::string& hex)
{
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("odd number of hex digits");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace qxpeers
