// Placeholder until the command is built.
#include "partnerlist/commands/manageddevice/PListManagedDeviceFactory.h"

namespace qxpartnerlist
{
namespace Detail
{

boost::shared_ptr<IPListManagedDeviceBackend> PListManagedDeviceFactory::CreateManagedDevice(
    const boost::shared_ptr<PListManagedDeviceDependency>&, const qxhelper::ManagedDeviceCommands::ManagementInfo&,
    const PListGroupID&, bool)
{
    return nullptr;
}

} // namespace Detail
} // namespace qxpartnerlist
