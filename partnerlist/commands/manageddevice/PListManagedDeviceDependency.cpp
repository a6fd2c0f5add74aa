#include "partnerlist/commands/manageddevice/PListManagedDeviceDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

PListManagedDeviceDependency::PListManagedDeviceDependency(
    const boost::shared_ptr<Dependency::PListDependency>& dependency,
    const boost::shared_ptr<PListManagedDeviceCommandRouter>& router,
    const std::shared_ptr<qxguibackend::AccountStorageConnector>& storage)
    : m_dependency(dependency), m_router(router), m_storage(storage)
{
}

} // namespace Detail
} // namespace qxpartnerlist
