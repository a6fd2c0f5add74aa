// The managed-device half of the computer entry: assignment of the device to
// the account, its management information and its managers. Until that
// half is built the operations change nothing; those with a caller answer
// it with id 7 (not available), so that no caller waits for ever.

#include "foundation/version/Flavour.h"
#include "foundation/logging/Log.h"
#include "partnerlist/core/IPListManagedDeviceBackend.h"
#include "partnerlist/elements/PListComputer.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{

qxguibackend::ErrorCode NotAvailable()
{
    return qxguibackend::ErrorCode(7, qxguibackend::ErrorCode::CategoryBackend);
}

} // namespace

void PListComputer::AssignAsManagedDeviceAsync(const std::wstring& /*password*/,
                                               const boost::optional<int>& /*value*/, const Callback& callback)
{
    ForwardErrorToGui(callback, NotAvailable());
}

std::int32_t PListComputer::GetManagedDeviceState() const
{
    OnFrontendAccess();
    if (!qxversion::IsFlavour1_5_6_16_23_24_29())
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogMessage(L"PListComputer::GetManagedDeviceState(): DeviceManager not found",
                                 qxhelper::LogLevelError);
        return 0;
    }
    return static_cast<std::int32_t>(m_gui.GetManagedDeviceState());
}

boost::shared_ptr<IPListManagedDevice> PListComputer::GetManagedDevice() const
{
    OnFrontendAccess();
    const auto device = m_gui.GetManagedDevice();
    return device ? device->GetManagedDevice() : nullptr;
}

void PListComputer::ManagedDeviceInfoArrived(const qxhelper::ManagedDeviceCommands::ManagementInfo& /*info*/,
                                             const Callback& callback)
{
    if (callback)
        ForwardErrorToGui(callback, NotAvailable());
}

void PListComputer::ManagedDeviceInfoNotAvailable() {}

void PListComputer::RequestManagementInfo(const Callback& callback)
{
    if (callback)
        ForwardErrorToGui(callback, NotAvailable());
}

void PListComputer::AddManagerToDevice(const PListAccountID& /*account*/) {}

void PListComputer::ResyncManagedDevice() {}

void PListComputer::OnManagerAdded(const boost::uuids::uuid& /*managementId*/, unsigned int /*rights*/,
                                   unsigned int /*marrockId*/)
{
}

void PListComputer::OnManagerRemoved(const boost::uuids::uuid& /*managementId*/) {}

} // namespace Detail
} // namespace qxpartnerlist
