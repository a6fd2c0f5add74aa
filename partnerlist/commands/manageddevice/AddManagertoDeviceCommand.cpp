// Placeholder until the command is built.
#include "partnerlist/commands/manageddevice/AddManagertoDeviceCommand.h"

namespace qxpartnerlist
{
namespace Detail
{

AddManagertoDeviceCommand::AddManagertoDeviceCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                                     const boost::uuids::uuid& managementId,
                                                     std::uint32_t deviceClientId, std::uint32_t buddyId,
                                                     std::uint32_t accountId, std::uint32_t rights,
                                                     const std::shared_ptr<qxencrypt::ICryptoKey>& key,
                                                     const boost::shared_ptr<Completion>& completion)
    : m_dependency(dependency), m_completion(completion), m_managementId(managementId),
      m_deviceClientId(deviceClientId), m_rights(rights), m_accountId(accountId), m_buddyId(buddyId), m_key(key)
{
}
void AddManagertoDeviceCommand::Start() {}
void AddManagertoDeviceCommand::InformProvider(const boost::system::error_code&, const qxhelper::BCommand&) {}
void AddManagertoDeviceCommand::Done(const boost::system::error_code&, const qxhelper::BCommand&) {}

} // namespace Detail
} // namespace qxpartnerlist
