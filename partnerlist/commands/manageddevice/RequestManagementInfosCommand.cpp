// Placeholder until the command is built.
#include "partnerlist/commands/manageddevice/RequestManagementInfosCommand.h"

namespace qxpartnerlist
{
namespace Detail
{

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
void RequestManagementInfosCommand::Start() {}
void RequestManagementInfosCommand::ListReceived(const boost::system::error_code&, const qxhelper::BCommand&) {}

} // namespace Detail
} // namespace qxpartnerlist
