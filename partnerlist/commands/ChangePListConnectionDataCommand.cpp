#include "partnerlist/commands/ChangePListConnectionDataCommand.h"

#include <stdexcept>

#include <boost/make_shared.hpp>

#include "partnerlist/commands/SessionCommandSend.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
constexpr std::uint8_t kChangeBuddy = 25;
constexpr std::uint8_t kChangeGroup = 70;
constexpr std::uint8_t kParamBuddyId = 18;
constexpr std::uint8_t kParamGroupId = 17;
constexpr std::int32_t kUnknownKind = 3;

boost::shared_ptr<qxclientbase::IDispatcher> BackendOf(const boost::shared_ptr<Dependency::PListDependency>& dependency)
{
    if (!dependency)
        throw std::invalid_argument("ChangePListConnectionDataCommand: no dependency");
    return dependency->GetBackendDispatcher();
}

void AddIfChanged(qxhelper::BCommand& command, std::uint8_t id, std::uint32_t newValue, std::uint32_t currentValue)
{
    if (newValue != currentValue)
        command.AddParamValue(id, newValue);
}
} // namespace

ChangePListConnectionDataCommand::ChangePListConnectionDataCommand(
    std::int32_t kind, std::uint32_t id, const PListConnectionData& newData, const PListConnectionData& currentData,
    const boost::shared_ptr<Dependency::PListDependency>& dependency, const boost::shared_ptr<Completion>& completion)
    : m_kind(kind), m_id(id), m_newData(newData), m_currentData(currentData), m_dependency(dependency),
      m_operation(boost::make_shared<Operation>(completion, BackendOf(dependency)))
{
}

void ChangePListConnectionDataCommand::Start()
{
    const boost::shared_ptr<ChangePListConnectionDataCommand> self = shared_from_this();
    m_operation->DoAsyncWork(self, [self](const boost::shared_ptr<Operation>&) { self->Send(); });
}

void ChangePListConnectionDataCommand::Send()
{
    qxhelper::BCommand command;
    if (m_kind == KindGroup)
    {
        command.SetCommandType(kChangeGroup);
        command.AddParamValue(kParamGroupId, m_id);
    }
    else if (m_kind == KindComputer || m_kind == KindContact)
    {
        command.SetCommandType(kChangeBuddy);
        command.AddParamValue(kParamBuddyId, m_id);
    }
    else
    {
        m_operation->OnError(qxguibackend::ErrorCode(kUnknownKind, qxguibackend::ErrorCode::CategoryBackend));
        return;
    }
    AddChangedValues(command);

    const boost::shared_ptr<ChangePListConnectionDataCommand> self = shared_from_this();
    const bool handed = SendSessionCommand(
        *m_dependency, command,
        [self](const qxhelper::BCommandPtr& answer, const std::wstring& text) { self->OnAnswer(answer, text); },
        [self](const qxhelper::BCommandPtr& answer, const qxguibackend::ErrorCode& error)
        { self->OnError(answer, error); },
        [self](std::uint8_t commandType) { self->OnTimeout(commandType); });
    if (!handed)
        m_operation->OnError(SendRefusedError());
}

void ChangePListConnectionDataCommand::AddChangedValues(qxhelper::BCommand& command) const
{
    const PListConnectionData& next = m_newData;
    const PListConnectionData& now = m_currentData;
    AddIfChanged(command, 57, next.GetValue57(), now.GetValue57());
    if (next.GetValues68And69() != now.GetValues68And69())
    {
        command.AddParamValue(68, next.GetValues68And69().GetFirst());
        command.AddParamValue(69, next.GetValues68And69().GetSecond());
    }
    AddIfChanged(command, 58, next.GetValue58(), now.GetValue58());
    AddIfChanged(command, 59, next.GetValue59(), now.GetValue59());
    AddIfChanged(command, 60, next.GetValue60(), now.GetValue60());
    AddIfChanged(command, 61, next.GetValue61(), now.GetValue61());
    AddIfChanged(command, 62, next.GetValue62(), now.GetValue62());
    AddIfChanged(command, 70, next.GetValue70(), now.GetValue70());
    AddIfChanged(command, 63, next.GetValue63(), now.GetValue63());
    AddIfChanged(command, 64, next.GetValue64(), now.GetValue64());
}

void ChangePListConnectionDataCommand::OnAnswer(const qxhelper::BCommandPtr&, const std::wstring&)
{
    m_operation->OnResult(qxguibackend::Success());
}

void ChangePListConnectionDataCommand::OnError(const qxhelper::BCommandPtr&, const qxguibackend::ErrorCode& error)
{
    m_operation->OnError(error);
}

void ChangePListConnectionDataCommand::OnTimeout(std::uint8_t) { m_operation->OnError(NoAnswerInTimeError()); }

} // namespace Detail
} // namespace qxpartnerlist
