/*
 * Passes the fixed Kind and the caller's message to the exception base.
 */
#include "crypto/CEncryptionError.h"

namespace qxhelper
{

CEncryptionError::CEncryptionError(const std::string& message) : qxstd::CException(Kind, message) {}

} // namespace qxhelper
