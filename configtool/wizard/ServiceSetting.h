#pragma once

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

// Asks the device service to set one of its boolean settings: the settings
// command (class 1, type 3) as the settings object sends it, addressed to the
// service's process. The local value stays as it is until the service reports
// the new one, which is what the switches wait for. false when the IPC object
// is gone.
bool SendBoolSettingToService(const std::weak_ptr<qxinterprocessbase::IInterProcessBase>& ipc, const std::wstring& name,
                              bool value);

} // namespace ConfigurationWizard
} // namespace qxviewlayer
