/*
 * Generates, imports and exports RSA keys. An import reads the blob header first, then Unpack
 * splits the payload into integers, and at last the library validates the result; Pack does the
 * reverse for both export forms. The modulus and public exponent are always packed from
 * m_publicKey, so it has to be filled even when the private key is present.
 */
#include "crypto/CryptoKeyRSA.h"

#include <cryptopp/nbtheory.h>

#include "crypto/CryptoException.h"

namespace qxencrypt
{
namespace
{

constexpr std::size_t InnerHeaderLength = 8;

// Gives at least 1, even for zero, so a packed private exponent has a non-zero length and Unpack
// can take 0 to mean a public key. Exponent 17 needs 1 byte, 65537 needs 3.
std::size_t MinimalLength(const CryptoPP::Integer& value)
{
    return std::max<std::size_t>(1, value.MinEncodedSize(CryptoPP::Integer::UNSIGNED));
}

CryptoException UnpackError(const char* text)
{
    return CryptoException(text, CryptoException::InvalidArgument);
}

} // namespace

CryptoKeyRSA::CryptoKeyRSA(bool wrapping, const IRandomSource& source) : CryptoKey(KeyTypeRSA, wrapping)
{
    // One generator serves all rounds, so a rejected pair is followed by a different one.
    auto rng = source.CreateGenerator();
    do
    {
        m_privateKey.GenerateRandomWithKeySize(*rng, NewKeyBits);
    } while (!m_privateKey.Validate(*rng, 3));
    m_publicKey.AssignFrom(m_privateKey);
}

CryptoKeyRSA::CryptoKeyRSA(const qxhelper::ByteArrayTuple& blob, const IRandomSource& source)
    : CryptoKey(KeyTypeRSA, false)
{
    if (Detail::ByteView(blob).empty())
        throw CryptoException("StoredDataKeyRSA: empty key import", CryptoException::InvalidArgument);
    // ReadBlob runs before Unpack and sets the private flag that Unpack and the validation below
    // depend on.
    Unpack(ReadBlob(blob));
    auto rng = source.CreateGenerator();
    if (IsPrivateKey())
    {
        if (!m_privateKey.Validate(*rng, 3))
            throw CryptoException("StoredDataKeyRSA: invalid private key", CryptoException::InvalidArgument);
    }
    else if (!m_publicKey.Validate(*rng, 3))
        throw CryptoException("StoredDataKeyRSA: invalid public key", CryptoException::InvalidArgument);
}

// IsPrivateKey() answers true after this constructor until SetPrivate(false) is called.
CryptoKeyRSA::CryptoKeyRSA(std::int32_t keyType, bool wrapping) : CryptoKey(keyType, wrapping) {}

void CryptoKeyRSA::SetPublicKey(const CryptoPP::Integer& modulus, const CryptoPP::Integer& exponent)
{
    m_publicKey.Initialize(modulus, exponent);
}

qxhelper::ByteArrayTuple CryptoKeyRSA::ExportKey() const
{
    if (!IsPrivateKey())
        throw CryptoException("CryptoKeyRSA::ExportKey: key has no private part", CryptoException::InvalidArgument);
    return Pack(true);
}

qxhelper::ByteArrayTuple CryptoKeyRSA::ExportPublicKey() const
{
    return Pack(false);
}

qxhelper::ByteArrayTuple CryptoKeyRSA::Pack(bool withPrivate) const
{
    const CryptoPP::Integer& n = m_publicKey.GetModulus();
    const CryptoPP::Integer& e = m_publicKey.GetPublicExponent();
    const std::size_t nLength = MinimalLength(n);
    const std::size_t eLength = MinimalLength(e);
    const std::size_t dLength = withPrivate ? MinimalLength(m_privateKey.GetPrivateExponent()) : 0;
    // Each length has to fit its 16-bit field in the inner header.
    if (nLength > 0xffff || eLength > 0xffff || dLength > 0xffff)
        throw CryptoException("Key too large to pack (>65kb)", CryptoException::InvalidArgument);

    // A new 2048-bit key has a 256-byte modulus and a 1-byte exponent, so its public payload is 8
    // + 256 + 1 + 0 = 265 bytes.
    qxhelper::ByteArrayTuple blob = CreateBlob(InnerHeaderLength + nLength + eLength + dLength, !withPrivate);
    std::uint8_t* p = std::get<1>(blob).get() + StoredDataKey::HeaderLength;
    Detail::WriteU16LE(p, InnerHeaderLength);
    Detail::WriteU16LE(p + 2, static_cast<std::uint16_t>(nLength));
    Detail::WriteU16LE(p + 4, static_cast<std::uint16_t>(eLength));
    Detail::WriteU16LE(p + 6, static_cast<std::uint16_t>(dLength));
    p += InnerHeaderLength;
    n.Encode(p, nLength, CryptoPP::Integer::UNSIGNED);
    e.Encode(p + nLength, eLength, CryptoPP::Integer::UNSIGNED);
    if (withPrivate)
        m_privateKey.GetPrivateExponent().Encode(p + nLength + eLength, dLength, CryptoPP::Integer::UNSIGNED);
    return blob;
}

void CryptoKeyRSA::Unpack(Detail::ByteView payload)
{
    if (payload.size < InnerHeaderLength)
        throw UnpackError("UnpackKey: not enought data");
    // The integers are located from this stored length and not from a fixed 8, so the extra bytes
    // of a longer header are skipped.
    const std::size_t headerLength = Detail::ReadU16LE(payload.data);
    const std::size_t nLength = Detail::ReadU16LE(payload.data + 2);
    const std::size_t eLength = Detail::ReadU16LE(payload.data + 4);
    const std::size_t dLength = Detail::ReadU16LE(payload.data + 6);
    // This exact match keeps the integer reads below inside the payload. Four 16-bit values are
    // added as size_t, so the sum cannot wrap.
    if (payload.size != headerLength + nLength + eLength + dLength)
        throw UnpackError("UnpackKey: wrong length");
    // The flag in the blob header and the presence of a private exponent must agree, whichever way
    // they differ.
    if ((dLength != 0) != IsPrivateKey())
        throw UnpackError("UnpackKey: invalid header");
    // Has to come before the primality test and the key set-up, whose cost grows steeply with the
    // modulus size; 1024 bytes allow 8192 bits.
    if (nLength > MaxModulusBytes)
        throw CryptoException("UnpackKey: modulus too large", CryptoException::SizeLimit);

    const CryptoPP::Integer n(payload.data + headerLength, nLength, CryptoPP::Integer::UNSIGNED);
    const CryptoPP::Integer e(payload.data + headerLength + nLength, eLength, CryptoPP::Integer::UNSIGNED);
    if (IsPrivateKey())
    {
        const CryptoPP::Integer d(payload.data + headerLength + nLength + eLength, dLength,
                                  CryptoPP::Integer::UNSIGNED);
        // The blob holds no primes, so the library has to work them out from the three integers.
        // The exception for a prime modulus is caught just below and leaves as a CryptoException
        // like other library failures.
        try
        {
            // The library recovers the primes by a search that never ends
            // when the modulus is prime, so a prime modulus is refused first.
            if (CryptoPP::IsPrime(n))
                throw CryptoPP::InvalidArgument("modulus is prime");
            m_privateKey.Initialize(n, e, d);
        }
        catch (const CryptoPP::Exception& ex)
        {
            throw CryptoException("Could not load PrivateKey, error: " + Detail::Quoted(ex.what()),
                                  CryptoException::InvalidArgument);
        }
    }
    // Also done for a private key, because Pack and GetPublicKey read m_publicKey in both cases.
    try
    {
        m_publicKey.Initialize(n, e);
    }
    catch (const CryptoPP::Exception& ex)
    {
        throw CryptoException("Could not load PublicKey, error: " + Detail::Quoted(ex.what()),
                              CryptoException::InvalidArgument);
    }
}

} // namespace qxencrypt
