#pragma once

#include <functional>
#include <string>

#include "account/async/ErrorCode.h"

namespace qxpartnerlist
{
namespace Detail
{

// The GUI-side step that hands an error to a caller. It holds only the
// callback and the error: an error needs nothing of the element, so a step
// still queued keeps no element alive.
template <typename Callback>
std::function<void()> GuiErrorStep(const Callback& callback, const qxguibackend::ErrorCode& error)
{
    return [callback, error]()
    {
        if (callback)
            callback->OnError(error);
    };
}

// What an operation on a disposed element ends with.
inline qxguibackend::ErrorCode DisposedError(const std::wstring& message)
{
    return qxguibackend::ErrorCode(5, qxguibackend::ErrorCode::CategoryBackend, message);
}

} // namespace Detail
} // namespace qxpartnerlist
