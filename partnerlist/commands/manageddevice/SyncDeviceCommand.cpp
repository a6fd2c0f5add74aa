// Placeholder until the command is built.
#include "partnerlist/commands/manageddevice/SyncDeviceCommand.h"

namespace qxpartnerlist
{
namespace Detail
{

SyncDeviceCommand::SyncDeviceCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                     std::uint32_t deviceClientId, const boost::uuids::uuid& managementId,
                                     const boost::shared_ptr<Completion>& completion)
    : m_dependency(dependency), m_completion(completion), m_deviceClientId(deviceClientId),
      m_managementId(managementId)
{
}
void SyncDeviceCommand::Start() {}
void SyncDeviceCommand::Done(const boost::system::error_code&, const qxhelper::BCommand&) {}

} // namespace Detail
} // namespace qxpartnerlist
