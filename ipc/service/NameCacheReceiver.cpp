/*
 * Publishes the name cache through one weakly held slot; the getter's result must be tested, being
 * empty once the owner is gone.
 */
#include "ipc/service/NameCacheReceiver.h"

#include "foundation/threads/SharedSlot.h"

namespace qxshared
{
namespace
{
qxhelper::SharedSlot<INameCacheReceiver, std::weak_ptr> g_receiver;
} // namespace

void SetNameCacheReceiver(const std::weak_ptr<INameCacheReceiver>& receiver) { g_receiver.Set(receiver); }

std::shared_ptr<INameCacheReceiver> GetNameCacheReceiver() { return g_receiver.Get(); }

} // namespace qxshared
