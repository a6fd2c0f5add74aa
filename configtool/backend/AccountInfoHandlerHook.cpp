/*
 * Holds one process-wide factory behind a mutex; the getter returns a copy, so callers run it
 * without the lock.
 */
#include "configtool/backend/AccountInfoHandlerHook.h"

#include <mutex>
#include <utility>

namespace qxmodellocator
{

namespace
{
std::mutex& HookMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Returns a bare reference: use it only while holding HookMutex.
AccountInfoHandlerFactory& Hook()
{
    static AccountInfoHandlerFactory factory;
    return factory;
}
} // namespace

void SetAccountInfoHandlerFactory(AccountInfoHandlerFactory factory)
{
    std::lock_guard<std::mutex> lock(HookMutex());
    Hook() = std::move(factory);
}

AccountInfoHandlerFactory GetAccountInfoHandlerFactory()
{
    std::lock_guard<std::mutex> lock(HookMutex());
    return Hook();
}

} // namespace qxmodellocator
