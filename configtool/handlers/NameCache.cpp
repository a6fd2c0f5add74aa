/*
 * Keeps one process-wide name cache and answers name requests with a push. Create stores the cache
 * in a global under a lock and then registers it as the receiver for the IPC side. A request that
 * reaches it becomes a new command with the same id and two names, sent over the weakly held link.
 * Both names are empty here, so the peer gets a reply instead of silence.
 */
#include "configtool/handlers/NameCache.h"

#include "configtool/handlers/NameCacheWire.h"
#include "foundation/commands/BCommand.h"
#include "foundation/locks/MutexLock.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/LinkWire.h"

namespace qxshared
{
namespace
{
// Guards g_cache, which Create, GetInstance and ResetForTesting read or replace.
qxhelper::Mutex g_cacheLock;
std::shared_ptr<CNameCache> g_cache QX_GUARDED_BY(g_cacheLock);
} // namespace

std::wstring CNameCache::GetSecondaryName(std::uint32_t) { return std::wstring(); }

std::wstring CNameCache::GetPrimaryName(std::uint32_t) { return std::wstring(); }

void CNameCache::HandleNameCachePush(const qxhelper::BCommandPtr&) {}

void CNameCache::HandleNameCacheRequest(const qxhelper::BCommandPtr&) {}

bool CNameCache::Create(const std::weak_ptr<qxmodellocator::IBackendRoot>& backendRoot,
                        const std::weak_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
{
    std::shared_ptr<CNameCache> created;
    {
        qxhelper::MutexLock lock(g_cacheLock);
        // The existing cache stays in place with the link it was made with; the link passed now is
        // ignored.
        if (g_cache)
            return false;
        created = std::make_shared<qxgui::CNameCacheGUI>(backendRoot, ipc);
        g_cache = created;
    }
    // Registered after the block ends, so that g_cacheLock is not held during the call.
    SetNameCacheReceiver(created);
    return true;
}

std::shared_ptr<CNameCache> CNameCache::GetInstance()
{
    qxhelper::MutexLock lock(g_cacheLock);
    return g_cache;
}

void CNameCache::ResetForTesting()
{
    {
        qxhelper::MutexLock lock(g_cacheLock);
        g_cache.reset();
    }
    SetNameCacheReceiver(std::weak_ptr<INameCacheReceiver>());
}

} // namespace qxshared

namespace qxgui
{

CNameCacheGUI::CNameCacheGUI(const std::weak_ptr<qxmodellocator::IBackendRoot>& backendRoot,
                             const std::weak_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
    : m_backendRoot(backendRoot), m_ipc(ipc)
{
}

std::wstring CNameCacheGUI::GetSecondaryName(std::uint32_t) { return std::wstring(); }

std::wstring CNameCacheGUI::GetPrimaryName(std::uint32_t) { return std::wstring(); }

void CNameCacheGUI::HandleNameCacheRequest(const qxhelper::BCommandPtr& request)
{
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase> ipc = m_ipc.lock();
    // Once the link is gone there is nowhere to answer, so the request is dropped silently.
    if (!request || !ipc)
        return;

    // A shorter id parameter reads as 0; a longer one gives its first 4 bytes.
    std::uint32_t id = 0;
    const qxhelper::ByteArrayTuple idBytes = request->GetParam(NameCacheWire::ParamId);
    if (std::get<0>(idBytes) >= sizeof(id) && std::get<1>(idBytes))
    {
        const std::uint8_t* p = std::get<1>(idBytes).get();
        // Lowest byte first: the bytes 2C 01 00 00 give 44 + 256 = 300.
        id = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }

    // A new command, not an answer: the peer matches it by the id, so it
    // carries no answered request id.
    qxhelper::BCommand push(qxinterprocessbase::Control_NameCachePush, qxinterprocessbase::ControlCommandClass,
                            qxhelper::BCommandConstPtr());
    push.AddParamValue(NameCacheWire::ParamId, id);
    push.AddParamString(NameCacheWire::ParamPrimaryName, GetPrimaryName(id));
    push.AddParamString(NameCacheWire::ParamSecondaryName, GetSecondaryName(id));
    ipc->SendCommand(push, NameCacheWire::PushDestination, {}, 0, false);
}

} // namespace qxgui
