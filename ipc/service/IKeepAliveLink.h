#pragma once

#include <cstdint>
#include <memory>

namespace qxconfiguration
{
class IConfigurationHub;
}

namespace qxshared
{

// What the account's local device asks of the IPC object besides sending and
// handlers: the router's flags (they decide a capability bit), the login flag
// notification and the configuration hub that carries the logged-in account
// to the device service. The account library sees the IPC object only through
// this and IInterProcessBase.
class IKeepAliveLink
{
public:
    virtual ~IKeepAliveLink() = default;

    virtual std::uint32_t GetRouterFlags() = 0;
    // Control 23 to the router.
    virtual void SendFlagNotification(std::uint8_t id, bool value) = 0;
    // Empty when the IPC object has none.
    virtual std::shared_ptr<qxconfiguration::IConfigurationHub> GetConfigurationHub() = 0;
};

} // namespace qxshared
