#pragma once

// Bytes of a fuzzer's input as the body of a PEM block, so that the
// mutations reach the encoded structure inside rather than the armour.

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qxfuzz
{

inline std::string PemBlock(const std::string& label, const std::uint8_t* data, std::size_t size)
{
    std::string text = "-----BEGIN " + label + "-----\n";
    for (std::size_t at = 0; at < size; at += 48)
    {
        const std::size_t n = std::min<std::size_t>(48, size - at);
        unsigned char line[80];
        const int length = EVP_EncodeBlock(line, data + at, static_cast<int>(n));
        text.append(reinterpret_cast<const char*>(line), static_cast<std::size_t>(length));
        text += '\n';
    }
    return text + "-----END " + label + "-----\n";
}

} // namespace qxfuzz
