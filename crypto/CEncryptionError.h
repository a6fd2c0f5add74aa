#pragma once

#include <string>

#include "foundation/text/CException.h"

namespace qxhelper
{

// Root of every failure of the encryption layer. Callers that treat all
// encryption failures alike catch this type; what() returns the message.
class CEncryptionError : public qxstd::CException
{
public:
    // Kind of every encryption failure in the exception base.
    static constexpr std::int32_t Kind = 5;

    explicit CEncryptionError(const std::string& message);
};

} // namespace qxhelper
