#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qxinterprocessbase
{
class IInterProcessBase;
}

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// The process of type 4: the peer whose announcement makes the tool send all
// its user settings, and the one the monitoring write and the microservice
// switches are addressed to. It is not the device service, which is the
// router (type 1) and keeps the machine settings: a write of one of those goes
// through the settings object, which addresses the router.
constexpr std::uint32_t ProcessType4 = 4;

// Asks the process of type 4 to set one of its boolean settings: the settings
// command (class 1, type 3) as the settings object sends it, without a
// previous value. The local value stays as it is until the new one is
// reported back, which is what the switches wait for. false when the IPC
// object is gone.
bool SendBoolSettingToProcessType4(const std::weak_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
                                   const std::wstring& name, bool value);

} // namespace ConfigurationWizard
} // namespace qxviewlayer
