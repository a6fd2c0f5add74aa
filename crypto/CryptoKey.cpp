/*
 * Carries the private and wrapping flags between a key object and the blob header that
 * StoredDataKey reads and builds.
 */
#include "crypto/CryptoKey.h"

namespace qxencrypt
{

Detail::ByteView CryptoKey::ReadBlob(const qxhelper::ByteArrayTuple& blob)
{
    // The flags change only after the header has been read, so an exception there leaves them as
    // they were.
    const StoredDataKey::Header header = StoredDataKey::GetKeyType(blob, m_keyType);
    SetPrivate(header.isPrivate);
    SetWrapping(header.wrapping);
    return header.payload;
}

qxhelper::ByteArrayTuple CryptoKey::CreateBlob(std::size_t payloadLength, bool publicForm) const
{
    return StoredDataKey::CreateBlob(m_keyType, payloadLength, IsPrivateKey() && !publicForm, IsWrappingKey());
}

} // namespace qxencrypt
