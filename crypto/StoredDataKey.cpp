/*
 * Writes and reads the header in front of key blobs. The one-argument GetKeyType only looks up the
 * type, so that a caller can choose a key class; the other checks the blob as a whole before it
 * hands out the payload. CreateBlob writes the same four fields, at offsets 0, 2, 4 and 6.
 */
#include "crypto/StoredDataKey.h"

#include "crypto/CryptoException.h"

namespace qxencrypt
{

std::int32_t StoredDataKey::GetKeyType(const qxhelper::ByteArrayTuple& blob)
{
    const Detail::ByteView view(blob);
    if (view.size < HeaderLength)
        throw CryptoException("StoredDataKey::GetKeyType: invalid key (no header)", CryptoException::InvalidArgument);
    // The length fields are not compared with the blob here, so a returned type does not mean that
    // the blob is well formed.
    return Detail::ReadU16LE(view.data + 6);
}

StoredDataKey::Header StoredDataKey::GetKeyType(const qxhelper::ByteArrayTuple& blob, std::int32_t expectedType)
{
    const Detail::ByteView view(blob);
    if (view.size < HeaderLength)
        throw CryptoException("StoredDataKey::GetKeyType: invalid key (no header)", CryptoException::InvalidArgument);
    const std::size_t headerLength = Detail::ReadU16LE(view.data);
    const std::size_t payloadLength = Detail::ReadU16LE(view.data + 2);
    const std::uint16_t flags = Detail::ReadU16LE(view.data + 4);
    // The sizes must match exactly: a header of 8 and a payload of 32 need a blob of 40 bytes.
    // This also keeps the payload view below inside the blob.
    if (view.size != headerLength + payloadLength)
        throw CryptoException("StoredDataKey::GetKeyType: invalid key (header missmatch)",
                              CryptoException::InvalidArgument);
    if (Detail::ReadU16LE(view.data + 6) != expectedType)
        throw CryptoException("StoredDataKey::GetKeyType: invalid keytype", CryptoException::InvalidArgument);
    Header header;
    header.isPrivate = (flags & FlagPrivate) != 0;
    header.wrapping = (flags & FlagWrapping) != 0;
    // A view into the blob, not a copy, so the blob must outlive the returned header.
    header.payload = view.sub(headerLength, payloadLength);
    return header;
}

qxhelper::ByteArrayTuple StoredDataKey::CreateBlob(std::int32_t keyType, std::size_t payloadLength, bool isPrivate,
                                                   bool wrapping)
{
    // The length field has 16 bits; without this check 65536 would be stored as 0.
    if (payloadLength > 0xffff)
        throw CryptoException("Key too large", CryptoException::SizeLimit);
    qxhelper::ByteArrayTuple blob = qxhelper::CreateZeroedByteArrayTuple(HeaderLength + payloadLength);
    std::uint8_t* p = std::get<1>(blob).get();
    Detail::WriteU16LE(p, HeaderLength);
    Detail::WriteU16LE(p + 2, static_cast<std::uint16_t>(payloadLength));
    Detail::WriteU16LE(p + 4, static_cast<std::uint16_t>((isPrivate ? FlagPrivate : 0) | (wrapping ? FlagWrapping : 0)));
    Detail::WriteU16LE(p + 6, static_cast<std::uint16_t>(keyType));
    return blob;
}

} // namespace qxencrypt
