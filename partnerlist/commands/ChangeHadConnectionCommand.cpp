/*
 * Sets or clears the had-connection flag of one listed computer: Send builds the request from the
 * copies taken at construction, and SendAndReport ties the outcome to the completion.
 */
#include "partnerlist/commands/ChangeHadConnectionCommand.h"
#include "partnerlist/commands/BuddyChangeWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
using namespace BuddyChangeWire;
} // namespace

ChangeHadConnectionCommand::ChangeHadConnectionCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                                       const PListComputerData& computer, bool hadConnection,
                                                       const boost::shared_ptr<Completion>& completion)
    : SessionChangeCommand("ChangeHadConnectionCommand", dependency, completion), m_hadConnection(hadConnection),
      m_computer(computer)
{
}

void ChangeHadConnectionCommand::Send()
{
    qxhelper::BCommand command(kChangeBuddy);
    command.AddParamValue(kParamBuddyId, m_computer.GetID().GetValue());
    // Added for false as well as true, so a flag that was set can be cleared again.
    command.AddParamValue(kParamHadConnection, m_hadConnection);

    SendAndReport(command);
}

} // namespace Detail
} // namespace qxpartnerlist
