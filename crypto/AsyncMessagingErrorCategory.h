#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace qxencrypt
{
namespace AsyncMessagingImplementation
{

// Results of asynchronous messaging, known across processes by the name
// "AsyncMessaging".
class ErrorCategory : public boost::system::error_category
{
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

// The one instance of the category.
const boost::system::error_category& GetErrorCategory();

boost::system::error_code make_error_code(int value);

} // namespace AsyncMessagingImplementation
} // namespace qxencrypt
