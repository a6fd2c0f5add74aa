/*
 * Both functions share one file-local slot, so the getter hands out whatever the latest call of
 * the setter stored there.
 */
#include "settings/schemas/FlagNotificationSender.h"

#include "foundation/threads/SharedSlot.h"

namespace qxshared
{
namespace
{
qxhelper::SharedSlot<IFlagNotificationSender> g_sender;
} // namespace

void SetFlagNotificationSender(const std::shared_ptr<IFlagNotificationSender>& sender) { g_sender.Set(sender); }

std::shared_ptr<IFlagNotificationSender> GetFlagNotificationSender() { return g_sender.Get(); }

} // namespace qxshared
