#pragma once

#include <cstdint>
#include <string>

#include "foundation/text/ByteArrayTuple.h"

namespace qxguibackend
{
namespace Detail
{

// The SRP salt and verifier of a login secret: a password, or a fresh random
// token (96 characters of text, 16 of secret). The identity of the verifier is
// the account id in decimal. Invalid when the verifier could not be made.
class LoginSecretCreator
{
public:
    static constexpr std::uint32_t TokenTextLength = 96;
    static constexpr std::uint32_t TokenSecretLength = 16;

    // A random token.
    explicit LoginSecretCreator(std::uint32_t accountId);
    // A password with a fresh salt.
    LoginSecretCreator(std::uint32_t accountId, const std::wstring& password);
    // A password with the given salt.
    LoginSecretCreator(std::uint32_t accountId, const std::wstring& password, const qxhelper::ByteArrayTuple& salt);

    bool IsValid() const;
    const qxhelper::ByteArrayTuple& GetSalt() const { return m_salt; }
    const qxhelper::ByteArrayTuple& GetVerifier() const { return m_verifier; }
    const std::wstring& GetTokenText() const { return m_tokenText; }
    const std::wstring& GetTokenSecret() const { return m_tokenSecret; }

private:
    void CreateVerifier(const std::wstring& secret);

    std::wstring m_password;
    std::wstring m_tokenText;
    std::wstring m_tokenSecret;
    qxhelper::ByteArrayTuple m_salt;
    std::uint32_t m_accountId = 0;
    qxhelper::ByteArrayTuple m_verifier;
};

} // namespace Detail
} // namespace qxguibackend
