#include "settings/schemas/FlagNotificationSender.h"

#include <mutex>

namespace qxshared
{
namespace
{
std::mutex g_senderLock;
std::shared_ptr<IFlagNotificationSender> g_sender;
} // namespace

void SetFlagNotificationSender(const std::shared_ptr<IFlagNotificationSender>& sender)
{
    std::lock_guard<std::mutex> guard(g_senderLock);
    g_sender = sender;
}

std::shared_ptr<IFlagNotificationSender> GetFlagNotificationSender()
{
    std::lock_guard<std::mutex> guard(g_senderLock);
    return g_sender;
}

} // namespace qxshared
