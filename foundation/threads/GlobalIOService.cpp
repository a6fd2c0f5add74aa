#include "foundation/threads/GlobalIOService.h"

#include <atomic>

#include <unistd.h>

#include "foundation/threads/BasicIOService.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"

namespace qxhelper
{
namespace
{
constexpr unsigned int GlobalJoinTimeoutMs = 5000;

// Guards creation and destruction; a mutex rather than a once flag, since a
// failed creation (no thread could be started) must leave the next caller
// free to try again.
Mutex g_lifeMutex;
bool g_destroyed QX_GUARDED_BY(g_lifeMutex) = false;
// Never deleted by static destruction: at process exit the workers may still
// be inside run(), and the io service must outlive them.
std::atomic<BasicIOService*> g_instance{nullptr};
} // namespace

boost::asio::io_context* GetGlobalIOService()
{
    BasicIOService* instance = g_instance.load();
    if (!instance)
    {
        MutexLock guard(g_lifeMutex);
        instance = g_instance.load();
        if (!instance && !g_destroyed)
        {
            const unsigned long workers = Detail::WorkerCountFromProcessors(sysconf(_SC_NPROCESSORS_ONLN));
            instance = new BasicIOService(workers, GlobalJoinTimeoutMs, L"IOServiceWorker_");
            g_instance = instance;
        }
    }
    return instance ? instance->GetIOService() : nullptr;
}

void ShutdownGlobalIOService()
{
    if (BasicIOService* instance = g_instance.load())
        instance->Shutdown();
}

void StopGlobalIOService()
{
    if (BasicIOService* instance = g_instance.load())
    {
        if (boost::asio::io_context* service = instance->GetIOService())
            service->stop();
    }
}

void DestroyGlobalIOService()
{
    MutexLock guard(g_lifeMutex);
    if (g_destroyed)
        return;
    g_destroyed = true;
    BasicIOService* instance = g_instance.load();
    if (!instance)
        return;
    instance->DestroyIOService();
    g_instance = nullptr;
    delete instance;
}

} // namespace qxhelper
