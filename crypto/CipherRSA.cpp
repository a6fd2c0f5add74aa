/*
 * Encrypts and decrypts data of varying length with RSA-OAEP, one chunk at a time, and joins the
 * results without separators. This can be undone because each ciphertext chunk has the fixed
 * modulus length, and OAEP gives back the plaintext length of each chunk. Encrypt needs only the
 * public part of the key, Decrypt the private part. Library exceptions leave both methods as
 * CryptoException.
 */
#include "crypto/CipherRSA.h"

#include <algorithm>

#include <cryptopp/rsa.h>

#include "crypto/CryptoBytes.h"
#include "crypto/CryptoException.h"
#include "crypto/CryptoKeyRSA.h"

namespace qxencrypt
{

CipherRSA::CipherRSA(const boost::shared_ptr<ICryptoKey>& key) : CipherBase(key)
{
    // Null when the key is missing or not RSA; otherwise CipherBase keeps the object behind the
    // pointer alive.
    m_rsaKey = KeyTypeIs(KeyTypeRSA, KeyTypeMasterRSA) ? dynamic_cast<const CryptoKeyRSA*>(key.get()) : nullptr;
    if (!m_rsaKey)
        throw CryptoException("StoredDataCipherRSA: Non RSA key in RSA crypto",
                              CryptoException::WrongKeyOrLibraryFailure);
}

qxhelper::ByteArrayTuple CipherRSA::Encrypt(const qxhelper::ByteArrayTuple& plaintext,
                                            const IRandomSource& source) const
{
    const Detail::ByteView input(plaintext);
    if (input.empty())
        return qxhelper::ByteArrayTuple();
    try
    {
        CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(m_rsaKey->GetPublicKey());
        const std::size_t chunk = encryptor.FixedMaxPlaintextLength();
        const std::size_t outChunk = encryptor.FixedCiphertextLength();
        // The library reports 0 when the modulus has no room for the padding, and the division
        // below would then divide by zero.
        if (chunk == 0)
            throw CryptoPP::InvalidArgument("modulus too small for OAEP");
        // Rounds up. With a 2048-bit key a chunk holds 256 - 42 = 214 bytes, so 500 bytes take 3
        // chunks (214, 214, 72) and give 768 bytes.
        const std::size_t chunks = (input.size + chunk - 1) / chunk;
        qxhelper::ByteArrayTuple result = qxhelper::CreateByteArrayTuple(chunks * outChunk);
        auto rng = source.CreateGenerator();
        for (std::size_t i = 0; i < chunks; ++i)
        {
            const std::size_t offset = i * chunk;
            encryptor.Encrypt(*rng, input.data + offset, std::min(chunk, input.size - offset),
                              std::get<1>(result).get() + i * outChunk);
        }
        return result;
    }
    catch (const CryptoPP::Exception& e)
    {
        throw CryptoException("StoredDataCipherRSA: Error Encrypting plaintext, error: " + Detail::Quoted(e.what()),
                              CryptoException::WrongKeyOrLibraryFailure);
    }
}

qxhelper::ByteArrayTuple CipherRSA::Decrypt(const qxhelper::ByteArrayTuple& ciphertext,
                                            const IRandomSource& source) const
{
    if (!m_rsaKey->IsPrivateKey())
        throw CryptoException("StoredDataCipherRSA: key is not decryption key!", CryptoException::InvalidArgument);
    const Detail::ByteView input(ciphertext);
    if (input.empty())
        return qxhelper::ByteArrayTuple();
    try
    {
        CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(m_rsaKey->GetPrivateKey());
        const std::size_t chunk = decryptor.FixedCiphertextLength();
        // Throwing the library's own exception type sends a bad length through the same handler as
        // bad padding.
        if (chunk == 0 || input.size % chunk != 0)
            throw CryptoPP::InvalidCiphertext("ciphertext length is not a multiple of the modulus length");
        const std::size_t chunks = input.size / chunk;
        // Sized for the case that each chunk is full; total tracks how much is really used.
        CryptoPP::SecByteBlock plain(chunks * decryptor.FixedMaxPlaintextLength());
        std::size_t total = 0;
        auto rng = source.CreateGenerator();
        for (std::size_t i = 0; i < chunks; ++i)
        {
            // Each chunk lands right after the bytes of the one before it. Since total is at most
            // i times the maximum chunk size, there is always room for another full chunk.
            const CryptoPP::DecodingResult r = decryptor.Decrypt(*rng, input.data + i * chunk, chunk, plain.data() + total);
            if (!r.isValidCoding)
                throw CryptoPP::InvalidCiphertext("invalid OAEP padding");
            total += r.messageLength;
        }
        return Detail::ToTuple(plain.data(), total);
    }
    catch (const CryptoPP::Exception& e)
    {
        throw CryptoException("StoredDataCipherRSA: Invalid Ciphertext, error: " + Detail::Quoted(e.what()),
                              CryptoException::InvalidCiphertext);
    }
}

} // namespace qxencrypt
