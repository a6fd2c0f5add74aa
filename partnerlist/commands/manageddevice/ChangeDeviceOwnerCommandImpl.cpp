/*
 * Sends a managed device the account id of its new owner and reports the outcome to an optional
 * completion. The free function ChangeDeviceOwner creates the command and starts it; Start makes
 * the single send, and Done translates the answer. The command has no owner but the answer
 * handler, which keeps it alive until the device has replied.
 */
#include "partnerlist/commands/manageddevice/ChangeDeviceOwnerCommandImpl.h"

#include <boost/make_shared.hpp>

#include "foundation/text/TextConversion.h"
#include "partnerlist/commands/manageddevice/CommandRouterSupport.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceWire.h"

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

void ChangeDeviceOwnerCommandImpl::Start()
{
    // A null dependency and a dependency without a sender both end as id 4, before anything is
    // sent.
    const auto sender = m_dependency ? m_dependency->GetCommandSender() : nullptr;
    if (!sender)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"ChangeDeviceOwner: Failed due to missing parameter");
        if (m_completion)
            m_completion->OnError(qxguibackend::ErrorCode(4, qxguibackend::ErrorCode::CategoryBackend));
        return;
    }
    qxhelper::BCommand command(ManagedDeviceWire::ChangeOwnerType, ManagedDeviceWire::CommandClass, nullptr);
    command.AddParamValue(ManagedDeviceWire::ParamNewOwner, m_newOwner);
    qxhelper::LogAtLevel(qxhelper::LogLevelInfo,
                         L"ChangeDeviceOwner: Send the change owner command to the managed device");
    // Needs an object already owned by a shared pointer, which ChangeDeviceOwner provides.
    const boost::shared_ptr<ChangeDeviceOwnerCommandImpl> self = shared_from_this();
    sender->SendToDevice(ManagedDeviceWire::DeviceRouting, m_deviceClientId, m_managementId, command,
                         [self](const boost::system::error_code& error, const qxhelper::BCommand&)
                         { self->Done(error); });
}

// Without a completion the change is still sent, but its outcome is dropped here without a log
// entry.
void ChangeDeviceOwnerCommandImpl::Done(const boost::system::error_code& error)
{
    if (!m_completion)
        return;
    // The id is 7 whatever the error's own value was; only the text tells one failure from
    // another.
    if (error)
    {
        // The caller shows the category's own wording, without its name.
        m_completion->OnError(qxguibackend::ErrorCode(7, qxguibackend::ErrorCode::CategoryBackend,
                                                      qxstd::FromUtf8(error.category().message(error.value()))));
        return;
    }
    m_completion->OnResult(qxguibackend::Success{});
}

void ChangeDeviceOwner(const boost::shared_ptr<Dependency::PListDependency>& dependency, std::uint32_t newOwner,
                       std::uint32_t deviceClientId, const boost::uuids::uuid& managementId,
                       const boost::shared_ptr<ChangeDeviceOwnerCommandImpl::Completion>& completion)
{
    // The temporary pointer ends with this statement. After a send the handler's copy keeps the
    // command alive; if Start gives up early, the command is destroyed right here.
    boost::make_shared<ChangeDeviceOwnerCommandImpl>(dependency, newOwner, deviceClientId, managementId, completion)
        ->Start();
}

} // namespace Detail
} // namespace qxpartnerlist
