/*
 * Carries a code, a message or both; the part a constructor is not given stays 0 or empty.
 */
#include "foundation/text/CException.h"

namespace qxstd
{

CException::CException(std::int32_t code) : m_code(code) {}

CException::CException(const std::string& message) : m_message(message) {}

CException::CException(std::int32_t code, const std::string& message)
    : m_message(message), m_code(code)
{
}

const char* CException::what() const noexcept
{
    // The pointer is valid only while this exception lives.
    return m_message.c_str();
}

} // namespace qxstd
