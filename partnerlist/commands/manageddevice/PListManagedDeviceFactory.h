#pragma once

#include <boost/shared_ptr.hpp>

#include "foundation/commands/ManagementInfo.h"
#include "partnerlist/commands/manageddevice/PListManagedDeviceDependency.h"
#include "partnerlist/core/IPListManagedDeviceBackend.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
namespace Detail
{

class PListManagedDeviceFactory
{
public:
    // The device of a computer in group `group`; empty when refused.
    static boost::shared_ptr<IPListManagedDeviceBackend> CreateManagedDevice(
        const boost::shared_ptr<PListManagedDeviceDependency>& dependency,
        const qxhelper::ManagedDeviceCommands::ManagementInfo& info, const PListGroupID& group, bool online);
};

} // namespace Detail
} // namespace qxpartnerlist
