/*
 * Asks the provider for management information, for the full list or for one device, and turns the
 * answer into a call on the completion object. Start builds and sends the request; its handler
 * leads to ListReceived, which checks the transport error, then the kind of answer, then the list
 * itself, and stops at the first failure. The command must already be owned by a boost::shared_ptr
 * when Start is called. A null completion is allowed: failures are then only logged.
 */
#include "partnerlist/commands/manageddevice/RequestManagementInfosCommand.h"

#include <exception>

#include "foundation/text/TextConversion.h"
#include "partnerlist/commands/manageddevice/CommandRouterSupport.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceErrors.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceWire.h"
#include "partnerlist/commands/manageddevice/ManagementInfoList.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
// What the caller gets for an answer it cannot use.
constexpr std::int32_t kBadAnswer = 8;
} // namespace

// The id 0 only fills the field: in this mode it is not sent and shows up only in the log lines.
RequestManagementInfosCommand::RequestManagementInfosCommand(
    const boost::shared_ptr<Dependency::PListDependency>& dependency, const boost::shared_ptr<Completion>& completion)
    : m_dependency(dependency), m_fullList(true), m_buddyId(0), m_completion(completion)
{
}

RequestManagementInfosCommand::RequestManagementInfosCommand(
    const boost::shared_ptr<Dependency::PListDependency>& dependency, const PListComputerID& buddyId,
    const boost::shared_ptr<Completion>& completion)
    : m_dependency(dependency), m_fullList(false), m_buddyId(buddyId), m_completion(completion)
{
}

void RequestManagementInfosCommand::Start()
{
    const auto sender = m_dependency ? m_dependency->GetCommandSender() : nullptr;
    // A null dependency and one that has no sender end alike, with code 4 before a request is
    // built.
    if (!sender)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"RequestManagementInfosCommand::Start: Failed due to missing parameter");
        if (m_completion)
            m_completion->OnError(qxguibackend::ErrorCode(4, qxguibackend::ErrorCode::CategoryBackend));
        return;
    }
    qxhelper::BCommand command(ManagedDeviceWire::ManagementInfoRequestType, ManagedDeviceWire::CommandClass, nullptr);
    command.AddParamValue(ManagedDeviceWire::ParamInfoMode,
                          m_fullList ? ManagedDeviceWire::AllDevicesMode : ManagedDeviceWire::OneDeviceMode);
    // For device 1234 the request carries OneDeviceMode and the id 1234; for the full list it
    // carries AllDevicesMode and no id.
    if (!m_fullList)
        command.AddParamValue(ManagedDeviceWire::ParamInfoBuddyId, m_buddyId.GetValue());
    // The handler holds this pointer, so the command lives until the sender releases the handler,
    // even if the caller has dropped its own pointer.
    const boost::shared_ptr<RequestManagementInfosCommand> self = shared_from_this();
    sender->SendToProvider(ManagedDeviceWire::ProviderId, command,
                           [self](const boost::system::error_code& error, const qxhelper::BCommand& answer)
                           { self->ListReceived(error, answer); });
}

void RequestManagementInfosCommand::ListReceived(const boost::system::error_code& error,
                                                 const qxhelper::BCommand& answer)
{
    if (error)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"RequestManagementInfosCommand::ListReceived(): FullList: %1%, BuddyID: %2%, Error: %3%: "
                             L"%4%",
                             m_fullList, m_buddyId.GetValue(), qxstd::FromUtf8(error.category().name()),
                             qxstd::FromUtf8(error.message()));
        if (m_completion)
            m_completion->OnError(ToErrorCode(error));
        return;
    }
    // Class and type must both match before the list parameter is read. A mismatch gives the same
    // code 8 as an unreadable list; only the text tells the two apart.
    if (answer.GetCommandClass() != ManagedDeviceWire::CommandClass ||
        answer.GetCommandType() != ManagedDeviceWire::ManagementInfoListType)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"RequestManagementInfosCommand::ListReceived(): FullList: %1%, BuddyID: %2%, Unexpected "
                             L"payload: %3%",
                             m_fullList, m_buddyId.GetValue(), answer.GetClassAndTypeText());
        if (m_completion)
            m_completion->OnError(
                qxguibackend::ErrorCode(kBadAnswer, qxguibackend::ErrorCode::CategoryBackend, L"Unexpected command."));
        return;
    }
    std::vector<ManagementInfo> list;
    try
    {
        list = ReadManagementInfoList(answer.GetParam(ManagedDeviceWire::ParamInfoList));
    }
    catch (const std::exception& e)
    {
        // The list is taken whole or not at all.
        qxhelper::LogException(L"RequestManagementInfosCommand::ListReceived: invalid list received", e);
        if (m_completion)
            m_completion->OnError(qxguibackend::ErrorCode(kBadAnswer, qxguibackend::ErrorCode::CategoryBackend,
                                                          L"Invalid list received."));
        return;
    }
    if (m_completion)
        m_completion->OnResult(list);
}

} // namespace Detail
} // namespace qxpartnerlist
