#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/CryptoBytes.h"

namespace qxencrypt
{

// The 8-byte header in front of every key blob, all fields u16 little-endian:
// header length (8), payload length, flags (1 wrapping, 2 secret material),
// key type.
class StoredDataKey
{
public:
    static constexpr std::size_t HeaderLength = 8;
    static constexpr std::uint16_t FlagWrapping = 1;
    static constexpr std::uint16_t FlagPrivate = 2;

    struct Header
    {
        bool wrapping = false;
        bool isPrivate = false;
        Detail::ByteView payload;
    };

    // Key type of a blob; throws CryptoException code 3 when there is no header.
    static std::int32_t GetKeyType(const qxhelper::ByteArrayTuple& blob);
    // Checks the blob against a key of the expected type and returns its flags
    // and payload; throws CryptoException code 3 on any mismatch.
    static Header GetKeyType(const qxhelper::ByteArrayTuple& blob, std::int32_t expectedType);

    // A blob of header + payloadLength bytes with the header written; the
    // caller fills the payload. Throws "Key too large" (code 8) above 65535.
    static qxhelper::ByteArrayTuple CreateBlob(std::int32_t keyType, std::size_t payloadLength, bool isPrivate,
                                               bool wrapping);
};

} // namespace qxencrypt
