#pragma once

#include <string>

#include "crypto/CEncryptionError.h"

namespace qxencrypt
{

// Reserved for failures of the secure network; nothing here throws it, but
// handlers of secure-network traffic catch it.
class SecureNetworkException : public qxhelper::CEncryptionError
{
public:
    explicit SecureNetworkException(const std::string& message);
};

} // namespace qxencrypt
