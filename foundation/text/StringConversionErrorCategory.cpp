/*
 * Turns StringConversionError values into boost error codes with readable messages, all tied to
 * one shared category object.
 */
#include "foundation/text/StringConversionErrorCategory.h"

namespace qxstd
{

const char* StringConversionErrorCategory::name() const noexcept
{
    return "string conversion error";
}

std::string StringConversionErrorCategory::message(int value) const
{
    switch (value)
    {
    case 0:
        return "success";
    case 1:
        return "boost::locale::conv::conversion_error";
    default:
        return "unknown error value in StringConversionErrorCategory::message";
    }
}

const StringConversionErrorCategory& StringConversionErrorCategory::Instance()
{
    // Constructed on the first call, even with concurrent callers, and at the same address from
    // then on.
    static const StringConversionErrorCategory instance;
    return instance;
}

boost::system::error_code make_error_code(StringConversionError value)
{
    // ConversionError becomes 1, so the code tests true; Success becomes 0 and tests false.
    return boost::system::error_code(static_cast<int>(value), StringConversionErrorCategory::Instance());
}

} // namespace qxstd
