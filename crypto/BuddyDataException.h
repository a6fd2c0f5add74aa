#pragma once

#include <cstdint>
#include <string>

#include "crypto/CEncryptionError.h"

namespace qxencrypt
{

// Failure of the account key ring: a key that is missing or already present.
class BuddyDataException : public qxhelper::CEncryptionError
{
public:
    enum Code : std::int32_t
    {
        KeyExists = 1,
        KeyMissing = 2,
    };

    BuddyDataException(const std::string& message, std::int32_t code);

    std::int32_t GetErrorCode() const noexcept { return m_errorCode; }

private:
    std::int32_t m_errorCode;
};

} // namespace qxencrypt
