/*
 * Holds a MAC key of any length, taken from raw bytes or a blob, and exports it as header plus key
 * bytes.
 */
#include "crypto/CryptoKeyMAC.h"

#include <algorithm>

namespace qxencrypt
{

CryptoKeyMAC::CryptoKeyMAC(const std::uint8_t* data, std::size_t size)
    : CryptoKey(KeyTypeMAC, false), m_key(data, data ? size : 0)
{
}

CryptoKeyMAC::CryptoKeyMAC(const qxhelper::ByteArrayTuple& blob) : CryptoKey(KeyTypeMAC, false)
{
    const Detail::ByteView payload = ReadBlob(blob);
    // Must follow ReadBlob, which would otherwise leave the wrapping flag of the blob in force.
    SetWrapping(false);
    m_key.Assign(payload.data, payload.size);
}

qxhelper::ByteArrayTuple CryptoKeyMAC::ExportKey() const
{
    qxhelper::ByteArrayTuple blob = CreateBlob(m_key.size(), false);
    std::copy(m_key.begin(), m_key.end(), std::get<1>(blob).get() + StoredDataKey::HeaderLength);
    return blob;
}

qxhelper::ByteArrayTuple CryptoKeyMAC::ExportPublicKey() const
{
    return qxhelper::ByteArrayTuple();
}

} // namespace qxencrypt
