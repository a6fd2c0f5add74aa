/*
 * Builds a managed device for a partner list group after checking the flavour, the dependency and
 * the group id in that order, and returns either a device whose Init has run or an empty pointer.
 */
#include "partnerlist/commands/manageddevice/PListManagedDeviceFactory.h"

#include <string>

#include "foundation/logging/Log.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/commands/manageddevice/PListManagedDevice.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
void LogRefusal(const wchar_t* why)
{
    static const std::wstring where = L"PListManagedDeviceFactory::CreateManagedDevice";
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
        qxhelper::LogMessage(where + L": " + why, qxhelper::LogLevelError);
}
} // namespace

boost::shared_ptr<IPListManagedDeviceBackend> PListManagedDeviceFactory::CreateManagedDevice(
    const boost::shared_ptr<PListManagedDeviceDependency>& dependency,
    const qxhelper::ManagedDeviceCommands::ManagementInfo& info, const PListGroupID& group, bool online)
{
    // This refusal writes no log line, unlike the two below.
    if (!qxversion::IsFlavour1_5_6_16_23_24_29())
        return nullptr;
    if (!dependency)
    {
        LogRefusal(L"dependency is null");
        return nullptr;
    }
    if (!group.IsValid())
    {
        LogRefusal(L"groupId is invalid");
        return nullptr;
    }
    const boost::shared_ptr<PListManagedDevice> device(
        new PListManagedDevice(dependency, PListManagedDeviceData(info, group), online));
    // The shared_ptr already owns the device here, so an exception thrown by Init still frees it.
    device->Init();
    return device;
}

} // namespace Detail
} // namespace qxpartnerlist
