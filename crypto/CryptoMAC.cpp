/*
 * Checks and sets the key once in the constructor, feeds data to the library object through
 * Update, and caches the result of the first Final.
 */
#include "crypto/CryptoMAC.h"

#include "crypto/CryptoBytes.h"
#include "crypto/CryptoException.h"
#include "crypto/CryptoKeyMAC.h"

namespace qxencrypt
{

CryptoMAC::CryptoMAC(const boost::shared_ptr<ICryptoKey>& key, std::unique_ptr<CryptoPP::MessageAuthenticationCode> mac)
    : m_mac(std::move(mac))
{
    const auto* macKey = dynamic_cast<const CryptoKeyMAC*>(key.get());
    // The cast of a null key gives null without failing, and the null test comes before GetKeyType
    // is called.
    if (!key || key->GetKeyType() != KeyTypeMAC || !macKey)
        throw CryptoException("CryptoMAC::CryptoMAC: Key is of the wrong type", CryptoException::InvalidArgument);
    const CryptoPP::SecByteBlock& bytes = macKey->GetKeyBytes();
    if (!m_mac->IsValidKeyLength(bytes.size()))
        throw CryptoException("CryptoMAC::CryptoMAC: invalid key length", CryptoException::InvalidArgument);
    m_mac->SetKey(bytes.data(), bytes.size());
}

CryptoMAC::~CryptoMAC() = default;

void CryptoMAC::Update(const std::uint8_t* data, std::size_t size)
{
    // After Final the library object is ready for a new message, so later data is dropped here and
    // does not start one.
    if (!m_finished && data && size)
        m_mac->Update(data, size);
}

void CryptoMAC::Update(const qxhelper::ByteArrayTuple& data)
{
    const Detail::ByteView view(data);
    Update(view.data, view.size);
}

qxhelper::ByteArrayTuple CryptoMAC::Final()
{
    // A second library Final would give the code of an empty message, so the stored result is
    // returned instead.
    if (!m_finished)
    {
        m_result.resize(m_mac->DigestSize());
        m_mac->Final(m_result.data());
        m_finished = true;
    }
    return Detail::ToTuple(m_result);
}

} // namespace qxencrypt
