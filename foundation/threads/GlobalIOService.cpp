#include "foundation/threads/GlobalIOService.h"

#include <atomic>
#include <mutex>

#include <unistd.h>

#include "foundation/threads/BasicIOService.h"

namespace qxhelper
{
namespace
{
constexpr unsigned int GlobalJoinTimeoutMs = 5000;

std::once_flag g_createFlag;
std::once_flag g_destroyFlag;
// Never deleted by static destruction: at process exit the workers may still
// be inside run(), and the io service must outlive them.
std::atomic<BasicIOService*> g_instance{nullptr};
std::atomic<bool> g_destroyed{false};
} // namespace

boost::asio::io_context* GetGlobalIOService()
{
    std::call_once(g_createFlag, [] {
        if (g_destroyed.load())
            return;
        const unsigned long workers = Detail::WorkerCountFromProcessors(sysconf(_SC_NPROCESSORS_ONLN));
        g_instance = new BasicIOService(workers, GlobalJoinTimeoutMs, L"IOServiceWorker_");
    });
    BasicIOService* instance = g_instance.load();
    return instance ? instance->GetIOService() : nullptr;
}

void ShutdownGlobalIOService()
{
    if (BasicIOService* instance = g_instance.load())
        instance->Shutdown();
}

void DestroyGlobalIOService()
{
    std::call_once(g_destroyFlag, [] {
        g_destroyed = true;
        BasicIOService* instance = g_instance.load();
        if (!instance)
            return;
        instance->DestroyIOService();
        g_instance = nullptr;
        delete instance;
    });
}

} // namespace qxhelper
