/*
 * Runs AES-CBC through Crypto++, either padded into a new buffer or in place on whole blocks. The
 * padded functions build a mode object for the one call and pass it to a shared helper, which
 * trims the buffer to the bytes really produced.
 */
#include "crypto/AesCbc.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

namespace qxencrypt
{
namespace Detail
{
namespace
{

CryptoPP::SecByteBlock Run(CryptoPP::StreamTransformation& mode, ByteView input, std::size_t maxOutput)
{
    CryptoPP::SecByteBlock out(maxOutput);
    // The filter owns the sink and deletes it, so sink may be read only while filter exists.
    auto* sink = new CryptoPP::ArraySink(out.data(), out.size());
    CryptoPP::StreamTransformationFilter filter(mode, sink, CryptoPP::StreamTransformationFilter::PKCS_PADDING);
    filter.Put(input.data, input.size);
    filter.MessageEnd();
    // Decryption drops the padding: 32 bytes of input leave 16 to 31.
    out.resize(static_cast<std::size_t>(sink->TotalPutLength()));
    return out;
}

} // namespace

CryptoPP::SecByteBlock AesCbcEncryptPadded(ByteView key, ByteView iv, ByteView plaintext)
{
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption mode(key.data, key.size, iv.data);
    // 17 bytes need 32, and so do 16, because a full block of padding follows.
    return Run(mode, plaintext, (plaintext.size / 16 + 1) * 16);
}

CryptoPP::SecByteBlock AesCbcDecryptPadded(ByteView key, ByteView iv, ByteView ciphertext)
{
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption mode(key.data, key.size, iv.data);
    return Run(mode, ciphertext, ciphertext.size);
}

void AesCbcEncryptInPlace(ByteView key, ByteView iv, std::uint8_t* data, std::size_t size)
{
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption mode(key.data, key.size, iv.data);
    mode.ProcessData(data, data, size);
}

void AesCbcDecryptInPlace(ByteView key, ByteView iv, std::uint8_t* data, std::size_t size)
{
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption mode(key.data, key.size, iv.data);
    mode.ProcessData(data, data, size);
}

} // namespace Detail
} // namespace qxencrypt
