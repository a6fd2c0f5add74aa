/*
 * Turns a login token into an encrypted blob and back. Encryption wraps the token in a command
 * record, derives a key from the key text and a new salt, and puts the salt in front of the
 * cipher's output. Decryption takes the salt from the front, derives the same key and passes the
 * plaintext to DecodeTokenData, which checks the record before giving out the token. Exceptions
 * from the crypto steps are caught and logged, and the caller sees an empty tuple or none.
 */
#include "account/sso/SsoTokenEncryption.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <cryptopp/misc.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include "account/AccountWire.h"
#include "crypto/CipherAESCBC.h"
#include "crypto/CryptoException.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/RandomSource.h"
#include "crypto/StrictText.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"

namespace qxguibackend
{
namespace Detail
{
namespace
{

// The AES key of one blob; it lives only for the call that needs it.
boost::shared_ptr<qxencrypt::CryptoKeyAES> DeriveTokenKey(const std::wstring& keyText, const std::uint8_t* salt)
{
    // Both callers run this inside their try block, so an exception from here becomes their empty
    // result. The two SecByteBlocks clear their memory when they go out of scope.
    const CryptoPP::SecByteBlock password = qxencrypt::Detail::StrictUtf8(keyText, "SsoTokenEncryption");
    CryptoPP::SecByteBlock derived(SsoTokenEncryption::KeyLength);
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA1> pbkdf2;
    // Reads exactly SaltLength bytes from salt, so the caller must guarantee 16. SHA-1 yields 20
    // bytes per block, so the 32-byte key takes one full block and 12 bytes of a second. PBKDF2
    // does not use the purpose byte passed as 0.
    pbkdf2.DeriveKey(derived.data(), derived.size(), 0, password.data(), password.size(), salt,
                     SsoTokenEncryption::SaltLength, SsoTokenEncryption::Iterations);
    qxhelper::ByteArrayTuple keyBytes = qxhelper::CreateByteArrayTupleCopy(derived.data(), derived.size());
    auto key = boost::make_shared<qxencrypt::CryptoKeyAES>(keyBytes, false);
    // This tuple is not a SecByteBlock and so is wiped by hand, after the key object has been
    // built from it.
    CryptoPP::SecureWipeBuffer(std::get<1>(keyBytes).get(), static_cast<std::size_t>(std::get<0>(keyBytes)));
    return key;
}

// Overwrites the bytes in place and leaves the length as it was. A tuple without a buffer is
// skipped.
void Wipe(qxhelper::ByteArrayTuple& bytes)
{
    if (std::get<1>(bytes))
        CryptoPP::SecureWipeBuffer(std::get<1>(bytes).get(), static_cast<std::size_t>(std::get<0>(bytes)));
}

} // namespace

SsoTokenEncryption::SsoTokenEncryption() : m_source(std::make_shared<qxencrypt::RandomSource>()) {}

// A null source falls back to the default one, so m_source is never null and is used unchecked.
SsoTokenEncryption::SsoTokenEncryption(std::shared_ptr<const qxencrypt::IRandomSource> source)
    : m_source(source ? std::move(source) : std::make_shared<qxencrypt::RandomSource>())
{
}

// Returns an empty tuple on failure. Callers must treat length 0 as "no blob"; SsoTokenStorage
// does so by refusing to store it.
qxhelper::ByteArrayTuple SsoTokenEncryption::EncryptLoginToken(const std::wstring& token, const std::wstring& keyText)
{
    try
    {
        // A blob under an empty key text could be opened by anyone who reads
        // it from the server; such a token is better not stored at all.
        if (keyText.empty())
            throw qxencrypt::CryptoException("no key text", qxencrypt::CryptoException::EmptyPassword);

        qxhelper::BCommand record(AccountWire::Sso::TokenRecordType);
        record.SetCommandClass(AccountWire::Sso::TokenRecordClass);
        record.AddParamString(AccountWire::Sso::ParamRecordToken, token);
        qxhelper::ByteArrayTuple plaintext = record.Serialize();
        if (std::get<0>(plaintext) == 0)
            return qxhelper::ByteArrayTuple();

        std::uint8_t salt[SaltLength];
        // A new salt for each blob gives a different AES key even when the key text is the same.
        m_source->CreateGenerator()->GenerateBlock(salt, SaltLength);
        const qxencrypt::CipherAESCBC cipher(DeriveTokenKey(keyText, salt));
        const qxhelper::ByteArrayTuple body = cipher.Encrypt(plaintext, *m_source);
        Wipe(plaintext);

        // The body already starts with the IV. A 40-byte record is padded to 48, the IV makes the
        // body 64 and the salt makes the blob 80 bytes.
        qxhelper::ByteArrayTuple blob = qxhelper::CreateByteArrayTuple(SaltLength + std::get<0>(body));
        std::uint8_t* out = std::get<1>(blob).get();
        std::copy(salt, salt + SaltLength, out);
        if (std::get<0>(body) != 0)
            std::copy(std::get<1>(body).get(), std::get<1>(body).get() + std::get<0>(body), out + SaltLength);
        return blob;
    }
    catch (const std::exception& e)
    {
        // The exception texts of the crypto layer name the failing step,
        // never the key material.
        qxhelper::LogFormat(boost::wformat(L"SsoTokenEncryption::EncryptLoginToken(): Failed to encrypt login "
                                           L"token! [%1%]") %
                                qxstd::FromUtf8(e.what()),
                            qxhelper::LogLevelError);
        return qxhelper::ByteArrayTuple();
    }
}

boost::optional<std::wstring> SsoTokenEncryption::DecryptLoginToken(const qxhelper::ByteArrayTuple& blob,
                                                                    const std::wstring& keyText)
{
    const std::uint64_t length = std::get<0>(blob);
    // The lower bound keeps the salt read inside the buffer and the later subtraction of
    // SaltLength from wrapping around. The upper bound is tested before any derivation or copying.
    // A blob of exactly 16 bytes passes with an empty body, which is left to the cipher.
    if (length < SaltLength || length > MaxBlobLength || !std::get<1>(blob))
    {
        qxhelper::LogMessage(L"SsoTokenEncryption::DecryptLoginToken(): Malformed input data!",
                             qxhelper::LogLevelError);
        return boost::none;
    }
    const std::uint8_t* data = std::get<1>(blob).get();
    // Declared outside the try block so that it can still be wiped after decoding.
    qxhelper::ByteArrayTuple plaintext;
    try
    {
        const qxencrypt::CipherAESCBC cipher(DeriveTokenKey(keyText, data));
        // What follows the salt, IV included: an 80-byte blob gives a 64-byte body.
        const qxhelper::ByteArrayTuple body =
            qxhelper::CreateByteArrayTupleCopy(data + SaltLength, length - SaltLength);
        plaintext = cipher.Decrypt(body, *m_source);
    }
    catch (const std::exception& e)
    {
        qxhelper::LogFormat(boost::wformat(L"SsoTokenEncryption::DecryptLoginToken(): Failed to decrypt login "
                                           L"token! [%1%]") %
                                qxstd::FromUtf8(e.what()),
                            qxhelper::LogLevelError);
        return boost::none;
    }
    // The token is decoded into its own string first, so wiping the plaintext does not affect it.
    boost::optional<std::wstring> token = DecodeTokenData(plaintext);
    Wipe(plaintext);
    return token;
}

// Accepts a plaintext only if it parses, has the expected class and type and holds a non-empty
// token. These checks also matter after a decryption without error, since a wrong key can by
// chance leave valid CBC padding.
boost::optional<std::wstring> SsoTokenEncryption::DecodeTokenData(const qxhelper::ByteArrayTuple& plaintext)
{
    qxhelper::BCommand record;
    if (std::get<0>(plaintext) == 0 || !record.TryDeserialize(plaintext))
    {
        qxhelper::LogMessage(L"SsoTokenEncryption::DecodeTokenData(): Failed to deserialize token data!",
                             qxhelper::LogLevelError);
        return boost::none;
    }
    if (record.GetCommandClass() != AccountWire::Sso::TokenRecordClass ||
        record.GetCommandType() != AccountWire::Sso::TokenRecordType)
    {
        qxhelper::LogMessage(L"SsoTokenEncryption::DecodeTokenData(): Wrong command class/type of token data!",
                             qxhelper::LogLevelError);
        return boost::none;
    }
    // An empty or unterminated text is no token the login could use.
    const std::pair<std::uint64_t, std::wstring> token = record.HasParam(AccountWire::Sso::ParamRecordToken)
                                                             ? record.GetParamString(AccountWire::Sso::ParamRecordToken)
                                                             : std::make_pair(std::uint64_t(0), std::wstring());
    // A first value of 0 marks a text that could not be read; an absent parameter is given the
    // same value above, so one test covers both.
    if (token.first == 0 || token.second.empty())
    {
        qxhelper::LogMessage(L"SsoTokenEncryption::DecodeTokenData(): Malformed token data!", qxhelper::LogLevelError);
        return boost::none;
    }
    return token.second;
}

} // namespace Detail
} // namespace qxguibackend
