#pragma once

#include <functional>
#include <string>
#include <utility>

#include "account/async/ErrorCode.h"
#include "foundation/threads/IDispatcher.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// How the list's user operations answer their callers: an error always on
// the GUI invoker, and a step always on the backend dispatcher.

template <typename CallbackPtr>
void ForwardErrorToGui(const Dependency::PListDependency& dependency, const CallbackPtr& callback,
                       const qxguibackend::ErrorCode& error)
{
    if (!callback)
        return;
    const auto invoker = dependency.GetGuiInvoker();
    if (invoker)
        invoker->Post([callback, error] { callback->OnError(error); });
}

// What an operation tells its caller when it finds the list disposed.
template <typename CallbackPtr>
void ForwardDisposedError(const Dependency::PListDependency& dependency, const CallbackPtr& callback,
                          const std::wstring& message)
{
    ForwardErrorToGui(dependency, callback, qxguibackend::ErrorCode(5, 1, message));
}

// A bundle without a backend dispatcher would swallow the step: the caller
// then hears id 4 instead of nothing.
template <typename CallbackPtr>
void PostUserStep(const Dependency::PListDependency& dependency, const CallbackPtr& callback,
                  std::function<void()> step)
{
    const auto backend = dependency.GetBackendDispatcher();
    if (backend)
        backend->Post(std::move(step));
    else
        ForwardErrorToGui(dependency, callback, qxguibackend::ErrorCode(4, 1));
}

} // namespace Detail
} // namespace qxpartnerlist
