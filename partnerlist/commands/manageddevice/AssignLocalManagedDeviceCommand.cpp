// Placeholder until the command is built.
#include "partnerlist/commands/manageddevice/AssignLocalManagedDeviceCommand.h"

namespace qxpartnerlist
{
namespace Detail
{

AssignLocalManagedDeviceCommand::AssignLocalManagedDeviceCommand(
    const boost::shared_ptr<Dependency::PListDependency>& dependency, std::int32_t computerId,
    const boost::optional<int>& managerValue, const boost::shared_ptr<Completion>& completion)
    : m_dependency(dependency), m_computerId(computerId), m_completion(completion), m_managerValue(managerValue)
{
}
void AssignLocalManagedDeviceCommand::Start() {}
void AssignLocalManagedDeviceCommand::OnAssignResult(bool) {}

} // namespace Detail
} // namespace qxpartnerlist
