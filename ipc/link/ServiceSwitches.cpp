/*
 * Turns two kinds of switch, a named boolean setting and a numbered micro service, into commands
 * for ProcessType4 over the IPC link. Both methods build their command and hand it to one shared
 * helper, whose result tells whether the link object still existed, not whether the command was
 * carried out.
 */
#include "ipc/link/ServiceSwitches.h"

#include "foundation/commands/BCommand.h"
#include "foundation/properties/PropertyValue.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/LinkWire.h"
#include "settings/core/SettingsWire.h"

namespace qxinterprocessbase
{

namespace
{
bool SendToProcessType4(const std::weak_ptr<IInterProcessBase>& ipc, qxhelper::BCommand& command)
{
    // The locked pointer keeps the link alive until SendCommand returns, even if its last other
    // owner lets go meanwhile.
    const std::shared_ptr<IInterProcessBase> locked = ipc.lock();
    if (!locked)
        return false;
    locked->SendCommand(command, ProcessType4, AnswerCallback(), 0, false);
    return true;
}
} // namespace

ServiceSwitches::ServiceSwitches(std::weak_ptr<IInterProcessBase> ipc) : m_ipc(std::move(ipc)) {}

bool ServiceSwitches::SetBoolSetting(const std::wstring& name, bool value)
{
    // The setting-change command as the settings object sends it, without a
    // previous value.
    qxhelper::BCommand command = qxhelper::SettingsWire::MakeSettingChange(name, qxhelper::PropertyValue(value));
    return SendToProcessType4(m_ipc, command);
}

bool ServiceSwitches::SwitchMicroService(std::int32_t service, bool on)
{
    qxhelper::BCommand command(Control_MicroServiceSwitch);
    command.SetCommandClass(ControlCommandClass);
    command.AddParamValue(LinkWire::ParamMicroService, service);
    // The flag travels as a 32-bit integer: true gives 1, false gives 0.
    command.AddParamValue(LinkWire::ParamMicroServiceOn, static_cast<std::int32_t>(on ? 1 : 0));
    return SendToProcessType4(m_ipc, command);
}

} // namespace qxinterprocessbase
