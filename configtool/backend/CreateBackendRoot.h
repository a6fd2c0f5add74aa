#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "configtool/backend/BackendLinks.h"
#include "configtool/backend/IBackendRoot.h"

namespace qxguibackend
{
namespace Account
{
class AccountFactory;
class ICredentialCache;
} // namespace Account
} // namespace qxguibackend

namespace qxmodellocator
{

class IClientConnector;
class IMeetingConnector;
class IInviteToRemoteControlConnector;

// Builds the account side of the tool: the back-end dispatcher, the
// partner-list client connector, the account with its statistics, the
// console launcher, the buddy keys, the session client, the URL handler and
// the root, whose account it activates, all on the given links. The
// front-end dispatcher must be a
// BlockableDispatcher: the guarded getters take their read blocks on it.
// The connectors are the ones a connect request is passed on to, by mode;
// the tool has none. Empty when the account cannot be created.
std::shared_ptr<IBackendRoot> CreateBackendRoot(
    std::shared_ptr<qxguibackend::Account::AccountFactory> accountFactory,
    boost::shared_ptr<qxclientbase::IDispatcher> frontend,
    std::shared_ptr<qxguibackend::Account::ICredentialCache> credentialCache, BackendLinks links,
    std::shared_ptr<IClientConnector> mode5Connector = {}, std::shared_ptr<IClientConnector> mode1Connector = {},
    std::shared_ptr<IClientConnector> mode6Connector = {}, std::shared_ptr<IMeetingConnector> meetingConnector = {},
    std::shared_ptr<IInviteToRemoteControlConnector> inviteConnector = {});

} // namespace qxmodellocator
