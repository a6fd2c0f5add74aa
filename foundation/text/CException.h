#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace qxstd
{

// The one exception base of the system: thrown for malformed data and failed
// resources. The message is narrow UTF-8; callers convert with FromUtf8.
class CException : public std::exception
{
public:
    explicit CException(std::int32_t code);
    explicit CException(const std::string& message);
    ~CException() override = default;

    const char* what() const noexcept override;
    std::int32_t GetCode() const noexcept { return m_code; }
    std::uint64_t GetExtra() const noexcept { return m_extra; }

protected:
    // For subclasses that carry both a kind and a text (the encryption error).
    CException(std::int32_t code, const std::string& message);

private:
    std::string m_message;
    std::int32_t m_code = 0;
    std::uint64_t m_extra = 0;
};

// Reserved for failures of reading serialized records.
class CSerializationException : public CException
{
public:
    using CException::CException;
};

} // namespace qxstd
