#include "crypto/AsyncMessagingErrorCategory.h"

namespace qxencrypt
{
namespace AsyncMessagingImplementation
{

const char* ErrorCategory::name() const noexcept
{
    return "AsyncMessaging";
}

std::string ErrorCategory::message(int value) const
{
    switch (value)
    {
    case 1: return "WrongData";
    case 2: return "Invalid parameters";
    default: return "unknown error";
    }
}

const boost::system::error_category& GetErrorCategory()
{
    static const ErrorCategory instance;
    return instance;
}

boost::system::error_code make_error_code(int value)
{
    return boost::system::error_code(value, GetErrorCategory());
}

} // namespace AsyncMessagingImplementation
} // namespace qxencrypt
