#include "configtool/wizard/MicroServiceModel.h"

#include "configtool/wizard/ServiceSetting.h"
#include "foundation/commands/BCommand.h"
#include "ipc/link/IInterProcessBase.h"

namespace qxmodellayer
{

MicroServiceModel::MicroServiceModel(std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc, std::int32_t service)
    : m_ipc(std::move(ipc)), m_service(service)
{
}

bool MicroServiceModel::Enable() { return Switch(true); }
bool MicroServiceModel::Disable() { return Switch(false); }

bool MicroServiceModel::Switch(bool on)
{
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase> ipc = m_ipc.lock();
    if (!ipc)
        return false;
    qxhelper::BCommand command(128);
    command.SetCommandClass(1);
    command.AddParamValue(1, m_service);
    command.AddParamValue(2, static_cast<std::int32_t>(on ? 1 : 0));
    ipc->SendCommand(command, qxviewlayer::ConfigurationWizard::ProcessType4, qxinterprocessbase::AnswerCallback(), 0,
                     false);
    return true;
}

} // namespace qxmodellayer
