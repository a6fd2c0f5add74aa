#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace qxstd
{

// Values of the "string conversion error" category.
enum class StringConversionError
{
    Success = 0,
    ConversionError = 1, // the input held something that is not valid in its encoding
};

// One process-wide instance; compare categories by address.
class StringConversionErrorCategory : public boost::system::error_category
{
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;

    static const StringConversionErrorCategory& Instance();
};

boost::system::error_code make_error_code(StringConversionError value);

} // namespace qxstd
