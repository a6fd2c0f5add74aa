#pragma once

#include <memory>

namespace qxhelper
{
class ISettings;
}
namespace qxinterprocessbase
{
class IInterProcessBase;
}
namespace qxencrypt
{
class ISecureNetwork;
}
namespace qxclientbase
{
namespace DeviceManagement
{
class ControlCenterImplementationInterface;
}
} // namespace qxclientbase

namespace qxmodellocator
{

// The links to the device service: the link commands and handlers use, the
// settings, the device-management channel (the computer and managed-device
// routers, the assignment) and the secure network the account's storage
// sends through. The backend root holds them strongly until it has wired
// itself (BackendLinks); a session client's partner lists weakly.
template <template <typename> class Holder>
struct ServiceLinks
{
    Holder<qxinterprocessbase::IInterProcessBase> ipc;
    Holder<qxhelper::ISettings> settings;
    std::weak_ptr<qxclientbase::DeviceManagement::ControlCenterImplementationInterface> deviceManagement;
    Holder<qxencrypt::ISecureNetwork> secureNetwork;

    // The same links, held weakly.
    ServiceLinks<std::weak_ptr> Weak() const { return {ipc, settings, deviceManagement, secureNetwork}; }
};

// What a session client's partner lists are wired to. None is kept alive by
// the client; a list made while one is gone goes without it.
using PartnerListLinks = ServiceLinks<std::weak_ptr>;

} // namespace qxmodellocator
