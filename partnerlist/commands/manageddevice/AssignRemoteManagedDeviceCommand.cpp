// Placeholder until the command is built.
#include "partnerlist/commands/manageddevice/AssignRemoteManagedDeviceCommand.h"
#include "crypto/SRP.h"

namespace qxpartnerlist
{
namespace Detail
{

AssignRemoteManagedDeviceCommand::AssignRemoteManagedDeviceCommand(
    const boost::shared_ptr<Dependency::PListDependency>& dependency, std::uint32_t computerId,
    std::uint32_t deviceClientId, const std::wstring& password, const boost::shared_ptr<Completion>& completion)
    : m_dependency(dependency), m_computerId(computerId), m_deviceClientId(deviceClientId), m_password(password),
      m_completion(completion)
{
}
AssignRemoteManagedDeviceCommand::~AssignRemoteManagedDeviceCommand() = default;
void AssignRemoteManagedDeviceCommand::Start() {}
void AssignRemoteManagedDeviceCommand::HandleChallenge(const boost::shared_ptr<const qxhelper::BCommand>&) {}
void AssignRemoteManagedDeviceCommand::HandleConfirmation(const boost::shared_ptr<const qxhelper::BCommand>&) {}
void AssignRemoteManagedDeviceCommand::OnNetworkError(const boost::system::error_code&) {}
void AssignRemoteManagedDeviceCommand::OnServerError(std::uint32_t) {}

} // namespace Detail
} // namespace qxpartnerlist
