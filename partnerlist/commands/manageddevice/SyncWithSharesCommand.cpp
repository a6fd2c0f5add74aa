// Placeholder until the command is built.
#include "partnerlist/commands/manageddevice/SyncWithSharesCommand.h"

namespace qxpartnerlist
{
namespace Detail
{

SyncWithSharesCommand::SyncWithSharesCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                             std::uint32_t deviceClientId, const boost::uuids::uuid& managementId,
                                             std::uint32_t buddyId, std::uint32_t groupId, std::uint32_t rights,
                                             const boost::optional<std::uint32_t>& newOwner,
                                             const boost::shared_ptr<Completion>& completion)
    : m_dependency(dependency), m_completion(completion), m_deviceClientId(deviceClientId),
      m_managementId(managementId), m_buddyId(buddyId), m_groupId(groupId), m_rights(rights), m_newOwner(newOwner)
{
}
void SyncWithSharesCommand::Start() {}

} // namespace Detail
} // namespace qxpartnerlist
