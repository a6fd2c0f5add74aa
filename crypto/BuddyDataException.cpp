/*
 * Passes the message to the base class and keeps the code beside it.
 */
#include "crypto/BuddyDataException.h"

namespace qxencrypt
{

BuddyDataException::BuddyDataException(const std::string& message, std::int32_t code)
    : qxhelper::CEncryptionError(message), m_errorCode(code)
{
}

} // namespace qxencrypt
