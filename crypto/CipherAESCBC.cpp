/*
 * Encrypts and decrypts whole buffers with AES-CBC, keeping a random IV in front of the padded
 * body. Encrypt and Decrypt use the key object given at construction, while the Internal pair
 * takes the key as an argument. Both pairs end in the static EncryptView and DecryptView, which
 * use no member state, so a subclass can call them with a key of its own. Library exceptions leave
 * them as CryptoException.
 */
#include "crypto/CipherAESCBC.h"

#include <algorithm>

#include <boost/format.hpp>

#include "crypto/AesCbc.h"
#include "crypto/CryptoException.h"
#include "crypto/CryptoKeyAES.h"

namespace qxencrypt
{
namespace
{
constexpr std::size_t Block = 16;
}

CipherAESCBC::CipherAESCBC(const boost::shared_ptr<ICryptoKey>& key) : CipherBase(key)
{
    // A null key, a wrong type number or an object that is not a CryptoKeyAES all end as a null
    // pointer here. The raw pointer stays valid because CipherBase shares ownership of the key.
    m_aesKey = KeyTypeIs(KeyTypeAES, KeyTypeAESOther) ? dynamic_cast<const CryptoKeyAES*>(key.get()) : nullptr;
    if (!m_aesKey)
        throw CryptoException("StoredDataCipherAES: Non AES key in AES crypto",
                              CryptoException::WrongKeyOrLibraryFailure);
}

// m_aesKey stays null on this path, so a subclass using it must override Encrypt and Decrypt and
// supply its own key.
CipherAESCBC::CipherAESCBC(const boost::shared_ptr<ICryptoKey>& key, UncheckedKey) : CipherBase(key) {}

qxhelper::ByteArrayTuple CipherAESCBC::Encrypt(const qxhelper::ByteArrayTuple& plaintext,
                                               const IRandomSource& source) const
{
    return EncryptView(Detail::ByteView(plaintext), m_aesKey->GetKeyBytes(), source);
}

qxhelper::ByteArrayTuple CipherAESCBC::Decrypt(const qxhelper::ByteArrayTuple& ciphertext,
                                               const IRandomSource&) const
{
    return DecryptView(Detail::ByteView(ciphertext), m_aesKey->GetKeyBytes());
}

qxhelper::ByteArrayTuple CipherAESCBC::EncryptInternal(const qxhelper::ByteArrayTuple& plaintext,
                                                       const CryptoPP::SecByteBlock& key,
                                                       const IRandomSource& source) const
{
    return EncryptView(Detail::ByteView(plaintext), key, source);
}

qxhelper::ByteArrayTuple CipherAESCBC::DecryptInternal(const qxhelper::ByteArrayTuple& ciphertext,
                                                       const CryptoPP::SecByteBlock& key, const IRandomSource&) const
{
    return DecryptView(Detail::ByteView(ciphertext), key);
}

qxhelper::ByteArrayTuple CipherAESCBC::EncryptView(Detail::ByteView plaintext, const CryptoPP::SecByteBlock& key,
                                                   const IRandomSource& source)
{
    // Empty input gets no IV and no padding block; DecryptView maps empty back to empty.
    if (plaintext.empty())
        return qxhelper::ByteArrayTuple();
    try
    {
        // A new IV for each message keeps equal plaintexts under one key from giving equal
        // ciphertexts.
        std::uint8_t iv[Block];
        source.CreateGenerator()->GenerateBlock(iv, Block);
        const CryptoPP::SecByteBlock body =
            Detail::AesCbcEncryptPadded(Detail::ByteView(key.data(), key.size()), Detail::ByteView(iv, Block), plaintext);
        // Example: 20 plaintext bytes are padded to a 32-byte body, so the result has 48 bytes and
        // the body starts at offset 16.
        qxhelper::ByteArrayTuple result = qxhelper::CreateByteArrayTuple(Block + body.size());
        std::copy(iv, iv + Block, std::get<1>(result).get());
        std::copy(body.begin(), body.end(), std::get<1>(result).get() + Block);
        return result;
    }
    catch (const CryptoPP::Exception& e)
    {
        throw CryptoException("StoredDataCipherAES: Error Encrypting plaintext, error: " + Detail::Quoted(e.what()),
                              CryptoException::WrongKeyOrLibraryFailure);
    }
}

qxhelper::ByteArrayTuple CipherAESCBC::DecryptView(Detail::ByteView ciphertext, const CryptoPP::SecByteBlock& key)
{
    if (ciphertext.empty())
        return qxhelper::ByteArrayTuple();
    // Padding adds at least one byte, so the shortest valid input is the IV plus one block, 32
    // bytes.
    if (ciphertext.size < 2 * Block)
        throw CryptoException("StoredDataCipherAES: Invalid Ciphertext, ciphertext too short",
                              CryptoException::InvalidCiphertext);
    if (ciphertext.size % Block != 0)
        throw CryptoException(
            (boost::format("StoredDataCipherAES: Invalid Ciphertext length, not multiple of blocksize : %1%")
             % ciphertext.size).str(),
            CryptoException::InvalidCiphertext);
    try
    {
        return Detail::ToTuple(Detail::AesCbcDecryptPadded(Detail::ByteView(key.data(), key.size()),
                                                           ciphertext.sub(0, Block), ciphertext.from(Block)));
    }
    catch (const CryptoPP::Exception& e)
    {
        throw CryptoException("StoredDataCipherAES: Invalid Ciphertext, error: " + Detail::Quoted(e.what()),
                              CryptoException::InvalidCiphertext);
    }
}

} // namespace qxencrypt
