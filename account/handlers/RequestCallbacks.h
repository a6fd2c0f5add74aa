#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "account/async/ErrorCode.h"
#include "foundation/commands/BCommandPtr.h"

namespace qxguibackend
{
namespace Detail
{

// The callbacks of one account request. They live here, below the session
// folder, because the response handler that calls them must not reach up into
// the sender's folder; ISender names the same types.
using AnswerCallback = std::function<void(const qxhelper::BCommandPtr& answer, const std::wstring& text)>;
using ErrorCallback = std::function<void(const qxhelper::BCommandPtr& answer, const ErrorCode& error)>;
// The argument is the command type of the request that timed out.
using FailureCallback = std::function<void(std::uint8_t commandType)>;
using SecureAnswerCallback = std::function<void(const qxhelper::BCommandPtr& answer)>;
using SecureErrorCallback = std::function<void(const boost::system::error_code& error)>;
// The command types of the requests that timed out together, in ascending
// request id.
using TimeoutHandler = std::function<void(const std::vector<std::uint8_t>& commandTypes)>;

} // namespace Detail
} // namespace qxguibackend
