#include "partnerlist/commands/manageddevice/PListManagedDeviceData.h"

#include "foundation/logging/Log.h"

namespace qxpartnerlist
{
namespace Detail
{

PListManagedDeviceData::PListManagedDeviceData(const ManagementInfo& info, const PListGroupID& group)
    : m_info(info), m_options(info.GetValue(6)), m_group(group)
{
}

void PListManagedDeviceData::SetOptions(std::uint32_t options)
{
    m_info.SetValue(6, options);
    m_options = PListManagedDeviceOptions(options);
}

void PListManagedDeviceData::SetMobileWake(const boost::shared_ptr<IMobileWake>&)
{
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
        qxhelper::LogMessage(L"PListManagedDeviceData::SetMobileWake: feature flag not set", qxhelper::LogLevelError);
}

} // namespace Detail
} // namespace qxpartnerlist
