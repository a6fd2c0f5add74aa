#include "partnerlist/commands/ChangeAliasCommand.h"

#include <stdexcept>

#include <boost/make_shared.hpp>

#include "partnerlist/commands/SessionCommandSend.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
constexpr std::uint8_t kChangeAlias = 13;
constexpr std::uint8_t kParamBuddyId = 18;
constexpr std::uint8_t kParamAlias = 9;

boost::shared_ptr<qxclientbase::IDispatcher> BackendOf(const boost::shared_ptr<Dependency::PListDependency>& dependency)
{
    if (!dependency)
        throw std::invalid_argument("ChangeAliasCommand: no dependency");
    return dependency->GetBackendDispatcher();
}
} // namespace

ChangeAliasCommand::ChangeAliasCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                       const PListComputerData& computer, const std::wstring& alias,
                                       const boost::shared_ptr<Completion>& completion)
    : m_dependency(dependency), m_alias(alias), m_computer(computer),
      m_operation(boost::make_shared<Operation>(completion, BackendOf(dependency)))
{
}

void ChangeAliasCommand::Start()
{
    const boost::shared_ptr<ChangeAliasCommand> self = shared_from_this();
    m_operation->DoAsyncWork(self, [self](const boost::shared_ptr<Operation>&) { self->Send(); });
}

void ChangeAliasCommand::Send()
{
    qxhelper::BCommand command(kChangeAlias);
    command.AddParamValue(kParamBuddyId, m_computer.GetID().GetValue());
    command.AddParamString(kParamAlias, m_alias);

    const boost::shared_ptr<ChangeAliasCommand> self = shared_from_this();
    const bool handed = SendSessionCommand(
        *m_dependency, command,
        [self](const qxhelper::BCommandPtr& answer, const std::wstring& text) { self->OnAnswer(answer, text); },
        [self](const qxhelper::BCommandPtr& answer, const qxguibackend::ErrorCode& error)
        { self->OnError(answer, error); },
        [self](std::uint8_t commandType) { self->OnTimeout(commandType); });
    if (!handed)
        m_operation->OnError(SendRefusedError());
}

void ChangeAliasCommand::OnAnswer(const qxhelper::BCommandPtr&, const std::wstring&)
{
    m_operation->OnResult(qxguibackend::Success());
}

void ChangeAliasCommand::OnError(const qxhelper::BCommandPtr&, const qxguibackend::ErrorCode& error)
{
    m_operation->OnError(error);
}

void ChangeAliasCommand::OnTimeout(std::uint8_t) { m_operation->OnError(NoAnswerInTimeError()); }

} // namespace Detail
} // namespace qxpartnerlist
