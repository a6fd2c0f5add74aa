#pragma once

#include <cstdint>
#include <memory>

#include "ipc/service/IKeepAliveLink.h"

namespace qxshared
{

class InterProcessShared;

// The keep-alive view of an IPC object; it keeps the object alive as long as
// it lives itself.
class InterProcessKeepAliveLink : public IKeepAliveLink
{
public:
    explicit InterProcessKeepAliveLink(std::shared_ptr<InterProcessShared> ipc);

    std::uint32_t GetRouterFlags() override;
    void SendFlagNotification(std::uint8_t id, bool value) override;
    std::shared_ptr<qxconfiguration::IConfigurationHub> GetConfigurationHub() override;

private:
    const std::shared_ptr<InterProcessShared> m_ipc;
};

} // namespace qxshared
