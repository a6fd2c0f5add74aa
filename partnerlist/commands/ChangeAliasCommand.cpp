/*
 * Renames one listed computer with a single command: the base class calls Send, and SendAndReport
 * hands over the request and routes its outcome to the completion.
 */
#include "partnerlist/commands/ChangeAliasCommand.h"
#include "partnerlist/commands/BuddyChangeWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
using namespace BuddyChangeWire;
} // namespace

ChangeAliasCommand::ChangeAliasCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                       const PListComputerData& computer, const std::wstring& alias,
                                       const boost::shared_ptr<Completion>& completion)
    : SessionChangeCommand("ChangeAliasCommand", dependency, completion), m_alias(alias), m_computer(computer)
{
}

void ChangeAliasCommand::Send()
{
    qxhelper::BCommand command(kChangeAlias);
    command.AddParamValue(kParamBuddyId, m_computer.GetID().GetValue());
    // No comparison with the current alias is made here, so an unchanged name is sent too.
    command.AddParamString(kParamAlias, m_alias);

    SendAndReport(command);
}

} // namespace Detail
} // namespace qxpartnerlist
