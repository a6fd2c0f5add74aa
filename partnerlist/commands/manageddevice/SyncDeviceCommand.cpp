/*
 * Sends a sync command to one device and reports the outcome through the completion object. Start
 * addresses the device by client id and management id and passes a handler that calls Done, which
 * maps a transport error to an error code or reports Success. Start takes shared_from_this, so a
 * boost::shared_ptr must own the command by then.
 */
#include "partnerlist/commands/manageddevice/SyncDeviceCommand.h"

#include "foundation/text/TextConversion.h"
#include "partnerlist/commands/manageddevice/CommandRouterSupport.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceErrors.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceWire.h"

namespace qxpartnerlist
{
namespace Detail
{

SyncDeviceCommand::SyncDeviceCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                     std::uint32_t deviceClientId, const boost::uuids::uuid& managementId,
                                     const boost::shared_ptr<Completion>& completion)
    : m_dependency(dependency), m_completion(completion), m_deviceClientId(deviceClientId), m_managementId(managementId)
{
}

void SyncDeviceCommand::Start()
{
    const auto sender = m_dependency ? m_dependency->GetCommandSender() : nullptr;
    // Nothing is sent in this case; OnError is called from within Start.
    if (!sender)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"SyncDeviceCommand::Start: Failed due to missing parameter");
        if (m_completion)
            m_completion->OnError(qxguibackend::ErrorCode(4, qxguibackend::ErrorCode::CategoryBackend));
        return;
    }
    qxhelper::BCommand command(ManagedDeviceWire::SyncDeviceType, ManagedDeviceWire::CommandClass, nullptr);
    // The handler's copy keeps the command alive, so a caller such as SyncWithSharesCommand can
    // start a temporary and let go of it.
    const boost::shared_ptr<SyncDeviceCommand> self = shared_from_this();
    sender->SendToDevice(ManagedDeviceWire::DeviceRouting, m_deviceClientId, m_managementId, command,
                         [self](const boost::system::error_code& error, const qxhelper::BCommand& answer)
                         { self->Done(error, answer); });
}

// The content of the answer is not looked at: the absence of an error is enough for Success.
void SyncDeviceCommand::Done(const boost::system::error_code& error, const qxhelper::BCommand&)
{
    if (error)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"SyncDeviceCommand::Done(): Error %1%",
                             qxstd::FromUtf8(error.message()));
        if (m_completion)
            m_completion->OnError(ToErrorCode(error));
        return;
    }
    qxhelper::LogAtLevel(qxhelper::LogLevelVerbose, L"SyncDeviceCommand::Done(): Success");
    if (m_completion)
        m_completion->OnResult(qxguibackend::Success{});
}

} // namespace Detail
} // namespace qxpartnerlist
