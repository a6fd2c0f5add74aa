#pragma once

#include <memory>

#include "foundation/commands/BCommandPtr.h"

namespace qxshared
{

// What the IPC object needs of the process's name cache: peers ask for the
// names behind an id (Control 62) and announce names (Control 63). The name
// cache itself belongs to the configuration tool, which stands above the IPC
// layer, so it installs itself here when it is created; until then both
// requests are dropped.
class INameCacheReceiver
{
public:
    virtual ~INameCacheReceiver() = default;
    virtual void HandleNameCacheRequest(const qxhelper::BCommandPtr& request) = 0;
    virtual void HandleNameCachePush(const qxhelper::BCommandPtr& push) = 0;
};

// Held weakly: the name cache's owner keeps it alive, the IPC object only
// reaches it while it lives.
void SetNameCacheReceiver(const std::weak_ptr<INameCacheReceiver>& receiver);
std::shared_ptr<INameCacheReceiver> GetNameCacheReceiver();

} // namespace qxshared
