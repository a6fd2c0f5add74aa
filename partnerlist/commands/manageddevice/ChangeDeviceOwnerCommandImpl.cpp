// Placeholder until the command is built.
#include "partnerlist/commands/manageddevice/ChangeDeviceOwnerCommandImpl.h"
#include <boost/make_shared.hpp>

namespace qxpartnerlist
{
namespace Detail
{

ChangeDeviceOwnerCommandImpl::ChangeDeviceOwnerCommandImpl(
    const boost::shared_ptr<Dependency::PListDependency>& dependency, std::uint32_t newOwner,
    std::uint32_t deviceClientId, const boost::uuids::uuid& managementId,
    const boost::shared_ptr<Completion>& completion)
    : m_dependency(dependency), m_newOwner(newOwner), m_deviceClientId(deviceClientId), m_managementId(managementId),
      m_completion(completion)
{
}
void ChangeDeviceOwnerCommandImpl::Start() {}
void ChangeDeviceOwnerCommandImpl::Done(const boost::system::error_code&) {}

void ChangeDeviceOwner(const boost::shared_ptr<Dependency::PListDependency>& dependency, std::uint32_t newOwner,
                       std::uint32_t deviceClientId, const boost::uuids::uuid& managementId,
                       const boost::shared_ptr<ChangeDeviceOwnerCommandImpl::Completion>& completion)
{
    boost::make_shared<ChangeDeviceOwnerCommandImpl>(dependency, newOwner, deviceClientId, managementId, completion)
        ->Start();
}

} // namespace Detail
} // namespace qxpartnerlist
