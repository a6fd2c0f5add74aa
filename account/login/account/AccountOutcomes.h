#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "foundation/threads/IDispatcher.h"

namespace qxguibackend
{
namespace Detail
{

// What the account's operations owe their callers, posted to the front-end
// dispatcher; a caller that gave no callback is owed nothing.
template <typename T>
void PostError(const boost::shared_ptr<qxclientbase::IDispatcher>& frontend,
               const std::shared_ptr<ResultAndErrorCallback<T>>& callback, const ErrorCode& error)
{
    if (callback)
        frontend->Post([callback, error] { callback->OnError(error); });
}

inline void PostSuccess(const boost::shared_ptr<qxclientbase::IDispatcher>& frontend,
                        const std::shared_ptr<ResultAndErrorCallback<Success>>& callback)
{
    if (callback)
        frontend->Post([callback] { callback->OnResult(Success()); });
}

// A request of the account that got no answer in time, with the text the
// user reads.
ErrorCode NoAnswerError();
// A send the sender refused: its handlers never run, so the caller is
// answered at once instead of waiting for ever.
ErrorCode SendRefusedError();

} // namespace Detail
} // namespace qxguibackend
