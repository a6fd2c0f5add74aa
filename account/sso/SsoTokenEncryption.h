#pragma once

#include <memory>
#include <string>

#include <boost/optional.hpp>

#include "account/sso/ISsoTokenEncryption.h"
#include "crypto/IRandomSource.h"

namespace qxguibackend
{
namespace Detail
{

// The blob is salt (16) || IV (16) || AES-256-CBC/PKCS #7 of the token record
// (command class 66, type 204, parameter 1 = the token), under a key derived
// with PBKDF2-HMAC-SHA1 (1000 iterations) from the UTF-8 key text and the
// salt. The server keeps these blobs and other clients of the account read
// them, so the layout stays as it is although it has no MAC and a low work
// factor. Neither the key text nor the token is ever logged.
class SsoTokenEncryption : public ISsoTokenEncryption
{
public:
    static constexpr std::size_t SaltLength = 16;
    static constexpr std::uint32_t Iterations = 1000;
    static constexpr std::size_t KeyLength = 32;
    // A login token is far smaller; anything larger is not ours.
    static constexpr std::uint64_t MaxBlobLength = 64 * 1024;

    // Salt and IV come from the process's random source unless one is given.
    SsoTokenEncryption();
    explicit SsoTokenEncryption(std::shared_ptr<const qxencrypt::IRandomSource> source);

    qxhelper::ByteArrayTuple EncryptLoginToken(const std::wstring& token, const std::wstring& keyText) override;
    boost::optional<std::wstring> DecryptLoginToken(const qxhelper::ByteArrayTuple& blob,
                                                    const std::wstring& keyText) override;

    // The last step of DecryptLoginToken: the token out of a decrypted record.
    static boost::optional<std::wstring> DecodeTokenData(const qxhelper::ByteArrayTuple& plaintext);

private:
    std::shared_ptr<const qxencrypt::IRandomSource> m_source;
};

} // namespace Detail
} // namespace qxguibackend
