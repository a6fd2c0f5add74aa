/*
 * Turns one microservice on or off by passing its number and the wanted state to the service
 * switches.
 */
#include "configtool/wizard/MicroServiceModel.h"

#include "ipc/link/IServiceSwitches.h"

namespace qxmodellayer
{

MicroServiceModel::MicroServiceModel(std::shared_ptr<qxinterprocessbase::IServiceSwitches> switches,
                                     std::int32_t service)
    : m_switches(std::move(switches)), m_service(service)
{
}

bool MicroServiceModel::Enable() { return Switch(true); }
bool MicroServiceModel::Disable() { return Switch(false); }

// Without switches the answer is false, the same as when SwitchMicroService answers false.
bool MicroServiceModel::Switch(bool on) { return m_switches && m_switches->SwitchMicroService(m_service, on); }

} // namespace qxmodellayer
