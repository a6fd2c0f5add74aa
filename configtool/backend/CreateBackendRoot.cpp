#include "configtool/backend/CreateBackendRoot.h"

namespace qxmodellocator
{

std::shared_ptr<IBackendRoot> CreateBackendRoot(std::shared_ptr<qxguibackend::Account::AccountFactory>,
                                                boost::shared_ptr<qxclientbase::IDispatcher>,
                                                std::shared_ptr<qxguibackend::Account::ICredentialCache>,
                                                std::shared_ptr<IClientConnector>, std::shared_ptr<IClientConnector>,
                                                std::shared_ptr<IClientConnector>, std::shared_ptr<IMeetingConnector>,
                                                std::shared_ptr<IInviteToRemoteControlConnector>)
{
    return nullptr;
}

} // namespace qxmodellocator
