/*
 * Packs a boolean setting into a settings command and sends it to the process of type 4 with an
 * empty answer callback. True means that the command was handed to the IPC object, not that the
 * setting has changed.
 */
#include "configtool/wizard/ServiceSetting.h"

#include "foundation/commands/BCommand.h"
#include "ipc/link/IInterProcessBase.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

namespace
{
// Type flags of a boolean setting.
constexpr std::uint64_t kBoolSettingFlags = 0x1000000000ULL;
} // namespace

bool SendBoolSettingToProcessType4(const std::weak_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
                                   const std::wstring& name, bool value)
{
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase> locked = ipc.lock();
    if (!locked)
        return false;
    qxhelper::BCommand command(3);
    command.SetCommandClass(1);
    command.AddParamString(1, name);
    // The cast makes the parameter a single byte; without it the conditional would pass an int.
    command.AddParamValue(2, static_cast<std::uint8_t>(value ? 1 : 0));
    command.AddParamValue(5, kBoolSettingFlags);
    locked->SendCommand(command, ProcessType4, qxinterprocessbase::AnswerCallback(), 0, false);
    return true;
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer
