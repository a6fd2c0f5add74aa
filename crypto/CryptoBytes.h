#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <cryptopp/secblock.h>

#include "foundation/text/ByteArrayTuple.h"

namespace qxencrypt
{
namespace Detail
{

// Read-only view of a byte-array tuple. A tuple whose array is missing counts
// as empty whatever its length says, so no caller dereferences a null array.
struct ByteView
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    ByteView() = default;
    ByteView(const std::uint8_t* d, std::size_t n) : data(n ? d : nullptr), size(d ? n : 0) {}
    explicit ByteView(const qxhelper::ByteArrayTuple& tuple)
        : data(std::get<1>(tuple).get()), size(data ? static_cast<std::size_t>(std::get<0>(tuple)) : 0)
    {
    }

    bool empty() const { return size == 0; }
    ByteView sub(std::size_t offset, std::size_t count) const { return ByteView(data + offset, count); }
    ByteView from(std::size_t offset) const { return ByteView(data + offset, size - offset); }
};

qxhelper::ByteArrayTuple ToTuple(const std::uint8_t* data, std::size_t size);
qxhelper::ByteArrayTuple ToTuple(const CryptoPP::SecByteBlock& block);
qxhelper::ByteArrayTuple ToTuple(const std::string& bytes);
qxhelper::ByteArrayTuple ToTuple(ByteView view);

// Copies the bytes into a block that is wiped when it goes.
CryptoPP::SecByteBlock ToSecBlock(ByteView view);

// Overwrites the bytes of a tuple that held key material, once it is no
// longer needed.
void Wipe(const qxhelper::ByteArrayTuple& tuple);

std::uint16_t ReadU16LE(const std::uint8_t* p);
void WriteU16LE(std::uint8_t* p, std::uint16_t value);

// Text of a library exception for the "error: "%1%"" part of our messages.
std::string Quoted(const std::string& text);

} // namespace Detail
} // namespace qxencrypt
