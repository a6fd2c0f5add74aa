/*
 * Routes static calls to the one installed instance, held in a process-wide slot behind a mutex.
 * Each forwarding call copies the shared pointer under that mutex and works on the copy after
 * unlocking, so handlers run without the facade lock held. Before SetInstance has installed an
 * instance, and again after DestroyInstance, forwarded calls are dropped.
 */
#include "foundation/threads/MainThreadCall.h"

#include "foundation/logging/Log.h"
#include "foundation/threads/MainThreadCallPassive.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"

namespace qxshared
{
namespace
{
struct Facade
{
    qxhelper::Mutex mutex;
    boost::shared_ptr<MainThreadCallPassive> instance QX_GUARDED_BY(mutex);
};

// Never destroyed: io-service workers may still reach the facade while the
// process runs its static destructors.
Facade& GetFacade()
{
    // Initialisation of a local static is thread-safe, so concurrent first callers get the same
    // object.
    static Facade* facade = new Facade;
    return *facade;
}

boost::shared_ptr<MainThreadCallPassive> Installed(const wchar_t* goneText)
{
    boost::shared_ptr<MainThreadCallPassive> instance = MainThreadCall::GetInstance();
    if (!instance && qxhelper::GetLogLevel() <= qxhelper::LogLevelWarning)
        qxhelper::LogMessage(goneText, qxhelper::LogLevelWarning);
    return instance;
}
} // namespace

void MainThreadCall::PostViaFacade(const Handler& handler)
{
    MainThreadCall::Post(handler);
}

void MainThreadCall::Post(const Handler& handler)
{
    if (auto instance = Installed(L"MainThreadCall::Post: The instance is already gone."))
        instance->PostCall(handler);
}

void MainThreadCall::Send(const Handler& handler)
{
    // SendCall may block until the main thread has run the handler, and that handler may itself
    // use the facade; holding the facade mutex here would deadlock the two.
    if (auto instance = Installed(L"MainThreadCall::Send: The instance is already gone."))
        instance->SendCall(handler);
}

void MainThreadCall::Dispatch(const Handler& handler)
{
    if (auto instance = Installed(L"MainThreadCall::Dispatch: The instance is already gone."))
        instance->DispatchCall(handler);
}

bool MainThreadCall::IsMainThreadCurrent()
{
    auto instance = Installed(L"MainThreadCall::IsMainThreadCurrent: The instance is already gone.");
    // Without an instance this is false on every thread, the main one included.
    return instance && instance->IsCallerMainThread();
}

boost::shared_ptr<MainThreadCallPassive> MainThreadCall::GetInstance()
{
    Facade& facade = GetFacade();
    qxhelper::MutexLock guard(facade.mutex);
    return facade.instance;
}

void MainThreadCall::SetInstance(const boost::shared_ptr<MainThreadCallPassive>& instance)
{
    boost::shared_ptr<MainThreadCallPassive> previous;
    {
        Facade& facade = GetFacade();
        qxhelper::MutexLock guard(facade.mutex);
        previous = facade.instance;
        facade.instance = instance;
    }
    // previous is released here, outside the facade mutex, since its
    // destruction completes the futures of its queued calls.
}

void MainThreadCall::DestroyInstance()
{
    boost::shared_ptr<MainThreadCallPassive> instance;
    {
        Facade& facade = GetFacade();
        qxhelper::MutexLock guard(facade.mutex);
        // The swap empties the slot, so a second call finds null and does nothing, and Shutdown
        // runs outside the mutex.
        instance.swap(facade.instance);
    }
    if (instance)
        instance->Shutdown();
}

} // namespace qxshared
