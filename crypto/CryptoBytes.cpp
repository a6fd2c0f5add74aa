/*
 * Copies bytes between tuples, library blocks and views, and encodes 16-bit numbers low byte
 * first.
 */
#include "crypto/CryptoBytes.h"

#include <cstring>

#include <cryptopp/misc.h>

namespace qxencrypt
{
namespace Detail
{

qxhelper::ByteArrayTuple ToTuple(const std::uint8_t* data, std::size_t size)
{
    return qxhelper::CreateByteArrayTupleCopy(data, size);
}

qxhelper::ByteArrayTuple ToTuple(const CryptoPP::SecByteBlock& block)
{
    return qxhelper::CreateByteArrayTupleCopy(block.data(), block.size());
}

qxhelper::ByteArrayTuple ToTuple(const std::string& bytes)
{
    return qxhelper::CreateByteArrayTupleCopy(bytes.data(), bytes.size());
}

qxhelper::ByteArrayTuple ToTuple(ByteView view)
{
    return qxhelper::CreateByteArrayTupleCopy(view.data, view.size);
}

CryptoPP::SecByteBlock ToSecBlock(ByteView view)
{
    return CryptoPP::SecByteBlock(view.data, view.size);
}

void Wipe(const qxhelper::ByteArrayTuple& tuple)
{
    // A missing array becomes a view of size 0, so no null pointer reaches the wipe.
    // SecureWipeBuffer is used because a plain memset just before release may be optimised away;
    // the cast is needed since ByteView exposes its bytes as const.
    const ByteView view(tuple);
    if (!view.empty())
        CryptoPP::SecureWipeBuffer(const_cast<std::uint8_t*>(view.data), view.size);
}

std::uint16_t ReadU16LE(const std::uint8_t* p)
{
    // Bytes 09 01 give 9 + 256 = 265.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void WriteU16LE(std::uint8_t* p, std::uint16_t value)
{
    p[0] = static_cast<std::uint8_t>(value & 0xff);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

} // namespace Detail
} // namespace qxencrypt
