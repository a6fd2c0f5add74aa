#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace qxencrypt
{
namespace AsyncMessagingImplementation
{

// The one instance of the category of asynchronous messaging results, known
// across processes by the name "AsyncMessaging".
const boost::system::error_category& GetErrorCategory();

boost::system::error_code make_error_code(int value);

} // namespace AsyncMessagingImplementation
} // namespace qxencrypt
