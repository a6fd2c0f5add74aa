#pragma once

#include <boost/system/error_code.hpp>

#include "account/async/ErrorCode.h"

namespace qxpartnerlist
{
namespace Detail
{

// A failure reported as an error code reaches the caller as category 3: the
// id is the error value, the message "<category name>: <message>".
qxguibackend::ErrorCode ToErrorCode(const boost::system::error_code& error);

} // namespace Detail
} // namespace qxpartnerlist
