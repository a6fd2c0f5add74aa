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

// What a session client's partner lists are wired to: the link their
// commands and handlers use, the settings, the device-management channel
// (the computer and managed-device routers, the assignment) and the secure
// network the account's storage sends through. None is kept alive by the
// client; a list made while one is gone goes without it.
struct PartnerListLinks
{
    std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc;
    std::weak_ptr<qxhelper::ISettings> settings;
    std::weak_ptr<qxclientbase::DeviceManagement::ControlCenterImplementationInterface> deviceManagement;
    std::weak_ptr<qxencrypt::ISecureNetwork> secureNetwork;
};

} // namespace qxmodellocator
