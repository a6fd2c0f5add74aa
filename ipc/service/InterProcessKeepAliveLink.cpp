/*
 * Forwards the keep-alive calls to the IPC object it was built with; when that pointer is empty,
 * the router flags read as 0, a flag notification is dropped and the configuration hub comes back
 * empty.
 */
#include "ipc/service/InterProcessKeepAliveLink.h"

#include <utility>

#include "ipc/link/ConfigurationHub.h"
#include "ipc/service/InterProcessShared.h"

namespace qxshared
{

InterProcessKeepAliveLink::InterProcessKeepAliveLink(std::shared_ptr<InterProcessShared> ipc) : m_ipc(std::move(ipc))
{
}

std::uint32_t InterProcessKeepAliveLink::GetRouterFlags() { return m_ipc ? m_ipc->GetRouterFlags() : 0; }

void InterProcessKeepAliveLink::SendFlagNotification(std::uint8_t id, bool value)
{
    if (m_ipc)
        m_ipc->SendFlagNotification(id, value);
}

std::shared_ptr<qxconfiguration::IConfigurationHub> InterProcessKeepAliveLink::GetConfigurationHub()
{
    return m_ipc ? m_ipc->GetConfigurationHub() : nullptr;
}

} // namespace qxshared
