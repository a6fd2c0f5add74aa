#include "ipc/service/NameCacheReceiver.h"

#include <mutex>

namespace qxshared
{
namespace
{
std::mutex g_receiverLock;
std::weak_ptr<INameCacheReceiver> g_receiver;
} // namespace

void SetNameCacheReceiver(const std::weak_ptr<INameCacheReceiver>& receiver)
{
    std::lock_guard<std::mutex> guard(g_receiverLock);
    g_receiver = receiver;
}

std::shared_ptr<INameCacheReceiver> GetNameCacheReceiver()
{
    std::lock_guard<std::mutex> guard(g_receiverLock);
    return g_receiver.lock();
}

} // namespace qxshared
