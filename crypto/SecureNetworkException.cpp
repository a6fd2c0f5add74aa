/*
 * Hands the message to the CEncryptionError base and adds nothing.
 */
#include "crypto/SecureNetworkException.h"

namespace qxencrypt
{

SecureNetworkException::SecureNetworkException(const std::string& message) : qxhelper::CEncryptionError(message) {}

} // namespace qxencrypt
