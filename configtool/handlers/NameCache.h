#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/commands/BCommandPtr.h"
#include "ipc/service/NameCacheReceiver.h"

namespace qxmodellocator
{
class IBackendRoot;
}
namespace qxinterprocessbase
{
class IInterProcessBase;
}

namespace qxshared
{

// The process's name cache: answers the peers' requests for the names behind
// an id. The base knows no names and answers nothing.
class CNameCache : public INameCacheReceiver, public std::enable_shared_from_this<CNameCache>
{
public:
    ~CNameCache() override = default;

    virtual std::wstring GetSecondaryName(std::uint32_t id);
    virtual std::wstring GetPrimaryName(std::uint32_t id);
    // Names announced by a peer; this program keeps none.
    void HandleNameCachePush(const qxhelper::BCommandPtr& push) override;
    void HandleNameCacheRequest(const qxhelper::BCommandPtr& request) override;

    // Makes the process-wide name cache, answering over the given link, and
    // hands it to the IPC object; false when one exists already (which is
    // kept).
    static bool Create(const std::weak_ptr<qxmodellocator::IBackendRoot>& backendRoot,
                       const std::weak_ptr<qxinterprocessbase::IInterProcessBase>& ipc);
    // Empty before Create.
    static std::shared_ptr<CNameCache> GetInstance();
    // Drops the process's cache, so that the next Create makes one over its
    // own link: for a test in the same program as another that made one.
    static void ResetForTesting();
};

} // namespace qxshared

namespace qxgui
{

// The configuration tool's name cache: no names of its own, so every request
// gets a push with empty names, which tells the peer there is nothing here.
// The push goes over the link it was given (held weakly).
class CNameCacheGUI : public qxshared::CNameCache
{
public:
    CNameCacheGUI(const std::weak_ptr<qxmodellocator::IBackendRoot>& backendRoot,
                  const std::weak_ptr<qxinterprocessbase::IInterProcessBase>& ipc);

    std::wstring GetSecondaryName(std::uint32_t id) override;
    std::wstring GetPrimaryName(std::uint32_t id) override;
    void HandleNameCacheRequest(const qxhelper::BCommandPtr& request) override;

private:
    // No operation reads it: this program keeps no names.
    std::weak_ptr<qxmodellocator::IBackendRoot> m_backendRoot;
    const std::weak_ptr<qxinterprocessbase::IInterProcessBase> m_ipc;
};

} // namespace qxgui
