/*
 * Fills an AES key from a random source, from caller-supplied bytes or from a stored blob, and
 * exports it as a blob header followed by the raw key bytes.
 */
#include "crypto/CryptoKeyAES.h"

#include <algorithm>

#include <boost/format.hpp>

#include "crypto/CryptoException.h"

namespace qxencrypt
{

CryptoKeyAES::CryptoKeyAES(const IRandomSource& source, bool wrapping)
    : CryptoKey(KeyTypeAES, wrapping), m_key(NewKeyLength)
{
    source.CreateGenerator()->GenerateBlock(m_key.data(), m_key.size());
}

CryptoKeyAES::CryptoKeyAES(const qxhelper::ByteArrayTuple& randomData, bool wrapping)
    : CryptoKey(KeyTypeAES, wrapping)
{
    const Detail::ByteView data(randomData);
    // Longer input is accepted, but only its first 32 bytes enter the key.
    if (data.size < NewKeyLength)
        throw CryptoException(
            (boost::format("CryptoKeyAES: randomData too short for AES Key: %1% (needs at least 32)") % data.size).str(),
            CryptoException::InvalidArgument);
    m_key.Assign(data.data, NewKeyLength);
}

// The false passed here is provisional: ReadBlob replaces it with the wrapping flag of the blob.
CryptoKeyAES::CryptoKeyAES(const qxhelper::ByteArrayTuple& blob) : CryptoKey(KeyTypeAES, false)
{
    const Detail::ByteView payload = ReadBlob(blob);
    // The range and the multiple of 8 together leave 16, 24 and 32; a 20-byte payload fails
    // because 20 % 8 is 4.
    if (payload.size < 16 || payload.size > 32 || payload.size % 8 != 0)
        throw CryptoException((boost::format("CryptoKeyAES: Invalid Keylength for AES Key: %1%") % payload.size).str(),
                              CryptoException::InvalidArgument);
    m_key.Assign(payload.data, payload.size);
}

qxhelper::ByteArrayTuple CryptoKeyAES::ExportKey() const
{
    if (StoredDataKey::HeaderLength + m_key.size() > 0xffff)
        throw CryptoException("Key too large", CryptoException::SizeLimit);
    qxhelper::ByteArrayTuple blob = CreateBlob(m_key.size(), false);
    std::copy(m_key.begin(), m_key.end(), std::get<1>(blob).get() + StoredDataKey::HeaderLength);
    return blob;
}

qxhelper::ByteArrayTuple CryptoKeyAES::ExportPublicKey() const
{
    // A symmetric key has no public half, so callers get a default-constructed tuple and no
    // exception.
    return qxhelper::ByteArrayTuple();
}

} // namespace qxencrypt
