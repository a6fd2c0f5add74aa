/*
 * Builds an SRP verifier from an account id, a salt and a secret, which is either a freshly
 * generated token or a given password. Each constructor fills its inputs and then calls
 * CreateVerifier. An encryption error does not leave the constructor, so callers learn of it
 * through IsValid.
 */
#include "account/login/credentials/LoginSecretCreator.h"

#include "crypto/CEncryptionError.h"
#include "crypto/RandomHelpers.h"
#include "crypto/SRP.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
std::uint64_t Length(const qxhelper::ByteArrayTuple& bytes) { return std::get<0>(bytes); }
} // namespace

LoginSecretCreator::LoginSecretCreator(std::uint32_t accountId)
    : m_tokenText(qxencrypt::GenerateRandomString(TokenTextLength)),
      m_tokenSecret(qxencrypt::GenerateRandomString(TokenSecretLength)),
      m_salt(qxencrypt::GenerateRandomSalt().ToByteArrayTuple()), m_accountId(accountId)
{
    CreateVerifier(m_tokenText);
}

LoginSecretCreator::LoginSecretCreator(std::uint32_t accountId, const std::wstring& password)
    : m_password(password), m_salt(qxencrypt::GenerateRandomSalt().ToByteArrayTuple()), m_accountId(accountId)
{
    CreateVerifier(m_password);
}

// Takes the salt from the caller, because the same password yields the same verifier only with the
// same salt and account id.
LoginSecretCreator::LoginSecretCreator(std::uint32_t accountId, const std::wstring& password,
                                       const qxhelper::ByteArrayTuple& salt)
    : m_password(password), m_salt(salt), m_accountId(accountId)
{
    CreateVerifier(m_password);
}

bool LoginSecretCreator::IsValid() const
{
    return m_accountId != 0 && (!m_password.empty() || !m_tokenText.empty()) && Length(m_salt) != 0 &&
           Length(m_verifier) != 0;
}

void LoginSecretCreator::CreateVerifier(const std::wstring& secret)
{
    try
    {
        // The account id enters as decimal text, so 1234 becomes L"1234"; another spelling would
        // give a different verifier.
        m_verifier = qxencrypt::SRP::CreatePasswordVerifier(m_salt, std::to_wstring(m_accountId), secret);
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        // The text names the refusal, never the secret.
        qxhelper::LogMessage(L"LoginSecretCreator::CreateVerifier: encryption error " + qxstd::FromUtf8(e.what()),
                             qxhelper::LogLevelError);
        // An empty verifier has length 0, which makes IsValid return false.
        m_verifier = qxhelper::ByteArrayTuple();
    }
}

} // namespace Detail
} // namespace qxguibackend
