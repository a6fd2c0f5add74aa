#include "partnerlist/commands/ChangeHadConnectionCommand.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
constexpr std::uint8_t kChangeBuddy = 25;
constexpr std::uint8_t kParamBuddyId = 18;
constexpr std::uint8_t kParamHadConnection = 50;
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
    command.AddParamValue(kParamHadConnection, m_hadConnection);

    SendAndReport(command);
}

} // namespace Detail
} // namespace qxpartnerlist
