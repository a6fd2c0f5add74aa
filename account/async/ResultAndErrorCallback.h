#pragma once

#include <functional>
#include <utility>

#include "account/async/ErrorCode.h"

namespace qxguibackend
{

// The caller's pair of handlers for a public operation, held by a shared
// pointer. Unlike AsyncOperationCB it moves to no thread of its own: the
// handlers run on the thread that reports the outcome, so a reporter that
// owes the caller a particular thread posts the call itself. T may be a
// const reference type; the value is then passed on without a copy.
template <typename T>
class ResultAndErrorCallback
{
public:
    using ResultHandler = std::function<void(T)>;
    using ErrorHandler = std::function<void(const ErrorCode&)>;

    ResultAndErrorCallback() = default;
    ResultAndErrorCallback(ResultHandler onResult, ErrorHandler onError)
        : m_onResult(std::move(onResult)), m_onError(std::move(onError))
    {
    }
    virtual ~ResultAndErrorCallback() = default;

    // Set before the object is handed on; the handlers are read without a
    // lock afterwards.
    void SetResultHandler(ResultHandler onResult) { m_onResult = std::move(onResult); }
    void SetErrorHandler(ErrorHandler onError) { m_onError = std::move(onError); }

    // An outcome without a handler for it is dropped.
    virtual void OnResult(T value)
    {
        if (m_onResult)
            m_onResult(std::forward<T>(value));
    }
    virtual void OnError(const ErrorCode& error)
    {
        if (m_onError)
            m_onError(error);
    }

private:
    ResultHandler m_onResult;
    ErrorHandler m_onError;
};

} // namespace qxguibackend
