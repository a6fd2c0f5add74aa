#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>

#include "account/async/ErrorCode.h"
#include "account/handlers/RequestCallbacks.h"
#include "account/session/SessionIdentity.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/BCommandPtr.h"

namespace qxguibackend
{
namespace Detail
{

// The account backend's one door to the master servers: account commands
// (class 3) over the IPC link, session commands with the session identity,
// and commands of any class through the secure network. Exactly one of the
// three callbacks of a sent request runs, on the sender's dispatcher, or none
// once the sender is shut down; a false return means none ever runs.
class ISender
{
public:
    using AnswerCallback = Detail::AnswerCallback;
    using ErrorCallback = Detail::ErrorCallback;
    using FailureCallback = Detail::FailureCallback;
    using SecureAnswerCallback = Detail::SecureAnswerCallback;
    using SecureErrorCallback = Detail::SecureErrorCallback;
    using TimeoutHandler = Detail::TimeoutHandler;

    virtual ~ISender() = default;

    virtual bool SendCommand(qxhelper::BCommand& command, AnswerCallback onAnswer, ErrorCallback onError,
                             FailureCallback onFailure) = 0;
    virtual bool SendSessionBuddyCommand(qxhelper::BCommand& command, AnswerCallback onAnswer,
                                         ErrorCallback onError, FailureCallback onFailure) = 0;
    virtual bool SendSecureCommand(qxhelper::BCommand& command, std::uint32_t destination,
                                   SecureAnswerCallback onAnswer, SecureErrorCallback onError) = 0;
    virtual boost::signals2::connection ConnectRequestTimeout(TimeoutHandler handler) = 0;
    virtual void Shutdown() = 0;
    virtual void SetSessionIdentity(const boost::optional<SessionIdentity>& identity) = 0;
};

} // namespace Detail
} // namespace qxguibackend
