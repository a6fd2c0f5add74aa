#pragma once

#include <cstdint>
#include <string>

#include "crypto/CEncryptionError.h"

namespace qxencrypt
{

// Failure of a cipher, key, key store or SRP operation. The code tells the
// kind of failure (CryptoException::InvalidCiphertext and so on); the message
// is already formatted.
class CryptoException : public qxhelper::CEncryptionError
{
public:
    enum Code : std::int32_t
    {
        InvalidCiphertext = 2,
        InvalidArgument = 3,
        DataKeyAsWrappingKey = 4,
        WrappingKeyAsDataKey = 5,
        WrongKeyOrLibraryFailure = 6,
        NoDecryptionKey = 7,
        SizeLimit = 8,
        UnknownWellKnownKey = 9,
        VerificationFailed = 11,
        EmptyPassword = 12,
    };

    CryptoException(const std::string& message, std::int32_t code);

    std::int32_t GetErrorCode() const noexcept { return m_errorCode; }

private:
    std::int32_t m_errorCode;
};

} // namespace qxencrypt
