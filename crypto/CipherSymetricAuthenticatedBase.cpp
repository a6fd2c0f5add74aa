/*
 * Runs the authenticated AES modes through one code path, with subclasses supplying the library
 * objects, sizes and name. Encrypt draws a nonce and writes nonce length, nonce, ciphertext and
 * tag in that order, and Decrypt takes this layout apart. The Internal pair works without the
 * layout and leaves the nonce to the caller. Both pairs meet in EncryptView and DecryptView, which
 * use no associated data and turn library exceptions into CryptoException.
 */
#include "crypto/CipherSymetricAuthenticatedBase.h"

#include <algorithm>

#include <cryptopp/filters.h>

#include "crypto/CryptoException.h"
#include "crypto/CryptoKeyAES.h"

namespace qxencrypt
{
namespace
{

// Size in bytes of the little-endian nonce length that starts a message.
constexpr std::size_t LengthField = 4;

std::uint32_t ReadU32LE(const std::uint8_t* p)
{
    // Each byte is widened before the shift, since shifting a promoted int by 24 could reach its
    // sign bit.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

} // namespace

CipherSymetricAuthenticatedBase::CipherSymetricAuthenticatedBase(const boost::shared_ptr<ICryptoKey>& key)
    : CipherBase(key)
{
    m_aesKey = KeyTypeIs(KeyTypeAES, KeyTypeAESOther) ? dynamic_cast<const CryptoKeyAES*>(key.get()) : nullptr;
    if (!m_aesKey)
        throw CryptoException("CipherSymetricAuthenticatedBase: Non AES key in AES crypto",
                              CryptoException::WrongKeyOrLibraryFailure);
}

qxhelper::ByteArrayTuple CipherSymetricAuthenticatedBase::Encrypt(const qxhelper::ByteArrayTuple& plaintext,
                                                                  const IRandomSource& source) const
{
    const std::size_t nonceLength = GetNonceLength();
    CryptoPP::SecByteBlock nonce(nonceLength);
    // These modes need a nonce that does not repeat under one key, so each message draws a new
    // one.
    source.CreateGenerator()->GenerateBlock(nonce.data(), nonce.size());
    const qxhelper::ByteArrayTuple sealed =
        EncryptView(Detail::ByteView(plaintext), Detail::ByteView(nonce.data(), nonce.size()));
    const Detail::ByteView sealedView(sealed);

    // Example with a 12-byte nonce and 10 bytes of plaintext: 4 + 12 + (10 + 16) = 42 bytes. An
    // empty plaintext still takes 32.
    qxhelper::ByteArrayTuple result = qxhelper::CreateByteArrayTuple(LengthField + nonceLength + sealedView.size);
    std::uint8_t* p = std::get<1>(result).get();
    // Lowest byte first, as ReadU32LE expects: 12 is stored as 0C 00 00 00.
    for (std::size_t i = 0; i < LengthField; ++i)
        p[i] = static_cast<std::uint8_t>(nonceLength >> (8 * i));
    std::copy(nonce.begin(), nonce.end(), p + LengthField);
    std::copy(sealedView.data, sealedView.data + sealedView.size, p + LengthField + nonceLength);
    return result;
}

qxhelper::ByteArrayTuple CipherSymetricAuthenticatedBase::Decrypt(const qxhelper::ByteArrayTuple& ciphertext,
                                                                  const IRandomSource&) const
{
    const Detail::ByteView input(ciphertext);
    if (input.empty())
        return qxhelper::ByteArrayTuple();
    // Held in 64 bits so that adding LengthField below cannot wrap, even where size_t has 32 bits.
    // Input under 4 bytes gets 0 here instead of being read past its end.
    const std::uint64_t nonceLength = input.size < LengthField ? 0 : ReadU32LE(input.data);
    if (input.size < LengthField || input.size < LengthField + nonceLength)
        throw CryptoException(GetName() + ": Invalid Ciphertext, error: " + Detail::Quoted("Ciphertext too short"),
                              CryptoException::InvalidCiphertext);
    const std::size_t nonceEnd = LengthField + static_cast<std::size_t>(nonceLength);
    // What follows the nonce is the ciphertext with the tag at its end, the form DecryptView
    // expects.
    return DecryptView(input.from(nonceEnd), input.sub(LengthField, static_cast<std::size_t>(nonceLength)));
}

qxhelper::ByteArrayTuple CipherSymetricAuthenticatedBase::EncryptInternal(const qxhelper::ByteArrayTuple& plaintext,
                                                                          const qxhelper::ByteArrayTuple& nonce) const
{
    return EncryptView(Detail::ByteView(plaintext), Detail::ByteView(nonce));
}

qxhelper::ByteArrayTuple CipherSymetricAuthenticatedBase::DecryptInternal(
    const qxhelper::ByteArrayTuple& ciphertextWithTag, const qxhelper::ByteArrayTuple& nonce) const
{
    return DecryptView(Detail::ByteView(ciphertextWithTag), Detail::ByteView(nonce));
}

qxhelper::ByteArrayTuple CipherSymetricAuthenticatedBase::EncryptView(Detail::ByteView plaintext,
                                                                      Detail::ByteView nonce) const
{
    // This matters for EncryptInternal, whose nonce comes from the caller; Encrypt sizes its own
    // to fit.
    if (nonce.size != GetNonceLength())
        throw CryptoException(GetName() + ": invalid nonce length", CryptoException::InvalidArgument);
    const CryptoPP::SecByteBlock& key = m_aesKey->GetKeyBytes();
    try
    {
        auto encryptor = CreateEncryptor();
        encryptor->SetKeyWithIV(key.data(), key.size(), nonce.data, nonce.size);
        // CCM puts the message length into its first authenticated block, so it must know it
        // before any data arrives; GCM and EAX do not. The zeros stand for no header and no footer
        // data.
        if (encryptor->NeedsPrespecifiedDataLengths())
            encryptor->SpecifyDataLengths(0, plaintext.size, 0);
        CryptoPP::SecByteBlock out(plaintext.size + GetTagLength());
        // The filter owns the sink and deletes it, so the pointer may be used only while the
        // filter lives. The buffer is declared before the filter and outlives it.
        auto* sink = new CryptoPP::ArraySink(out.data(), out.size());
        CryptoPP::AuthenticatedEncryptionFilter filter(*encryptor, sink, false, static_cast<int>(GetTagLength()));
        filter.Put(plaintext.data, plaintext.size);
        // Computes the tag and appends it to the sink, so the total below is plaintext plus tag.
        filter.MessageEnd();
        return Detail::ToTuple(out.data(), static_cast<std::size_t>(sink->TotalPutLength()));
    }
    catch (const CryptoPP::Exception& e)
    {
        throw CryptoException(GetName() + ": Error Encrypting plaintext, error: " + Detail::Quoted(e.what()),
                              CryptoException::WrongKeyOrLibraryFailure);
    }
}

qxhelper::ByteArrayTuple CipherSymetricAuthenticatedBase::DecryptView(Detail::ByteView ciphertextWithTag,
                                                                      Detail::ByteView nonce) const
{
    const std::size_t tagLength = GetTagLength();
    // The library compares only the bytes it gets: without this check a
    // ciphertext shorter than the tag would be checked against a shorter tag.
    if (ciphertextWithTag.size < tagLength)
        throw CryptoException(GetName() + ": Verification Failed!, error: " +
                                  Detail::Quoted("ciphertext shorter than the tag"),
                              CryptoException::VerificationFailed);
    const CryptoPP::SecByteBlock& key = m_aesKey->GetKeyBytes();
    try
    {
        auto decryptor = CreateDecryptor();
        decryptor->SetKeyWithIV(key.data(), key.size(), nonce.data, nonce.size);
        // The length to announce is that of the message itself, without the tag.
        if (decryptor->NeedsPrespecifiedDataLengths())
            decryptor->SpecifyDataLengths(0, ciphertextWithTag.size - tagLength, 0);
        CryptoPP::SecByteBlock out(ciphertextWithTag.size - tagLength);
        auto* sink = new CryptoPP::ArraySink(out.data(), out.size());
        // The default flags expect the tag after the ciphertext and make MessageEnd throw when it
        // does not match.
        CryptoPP::AuthenticatedDecryptionFilter filter(*decryptor, sink,
                                                       CryptoPP::AuthenticatedDecryptionFilter::DEFAULT_FLAGS,
                                                       static_cast<int>(tagLength));
        filter.Put(ciphertextWithTag.data, ciphertextWithTag.size);
        filter.MessageEnd();
        // Reached only once the tag has matched; on a mismatch the decrypted bytes are dropped
        // together with the buffer.
        return Detail::ToTuple(out.data(), static_cast<std::size_t>(sink->TotalPutLength()));
    }
    catch (const CryptoPP::HashVerificationFilter::HashVerificationFailed& e)
    {
        // This handler must stay ahead of the next one: HashVerificationFailed derives from
        // CryptoPP::Exception, and the general handler would report it under a different code.
        throw CryptoException(GetName() + ": Verification Failed!, error: " + Detail::Quoted(e.what()),
                              CryptoException::VerificationFailed);
    }
    catch (const CryptoPP::Exception& e)
    {
        throw CryptoException(GetName() + ": Error Decrypting ciphertext, error: " + Detail::Quoted(e.what()),
                              CryptoException::WrongKeyOrLibraryFailure);
    }
}

} // namespace qxencrypt
