/*
 * Turns the provider's byte list into management-information records by handing each entry to
 * ManagementInfo::Deserialize.
 */
#include "partnerlist/commands/manageddevice/ManagementInfoList.h"

#include "foundation/commands/ByteArrayHelper.h"

namespace qxpartnerlist
{
namespace Detail
{

std::vector<qxhelper::ManagedDeviceCommands::ManagementInfo> ReadManagementInfoList(
    const qxhelper::ByteArrayTuple& bytes)
{
    using qxhelper::ManagedDeviceCommands::ManagementInfo;
    // Length and data are both checked, so a length without data also gives an empty list.
    if (std::get<0>(bytes) == 0 || !std::get<1>(bytes))
        return {};
    return std::get<1>(qxhelper::ByteArrayHelper::ByteArrayTupleToVector<ManagementInfo>(
        bytes, [](const qxhelper::ByteArrayTuple& entry) { return ManagementInfo::Deserialize(entry); }));
}

} // namespace Detail
} // namespace qxpartnerlist
