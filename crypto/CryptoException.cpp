/*
 * Passes the message to the base class and stores the code.
 */
#include "crypto/CryptoException.h"

namespace qxencrypt
{

CryptoException::CryptoException(const std::string& message, std::int32_t code)
    : qxhelper::CEncryptionError(message), m_errorCode(code)
{
}

} // namespace qxencrypt
