/*
 * Assembles the account side from the given links and connectors and returns it as one root. The
 * order follows the dependencies: dispatcher and partner-list connector first, then the account,
 * then the session client that needs both, and last the root that holds them together. The account
 * and its client refer to each other, so the account is made first, handed to the client's
 * constructor, and told of the client afterwards. A missing factory or a failed account creation
 * ends the build with an empty pointer.
 */
#include "configtool/backend/CreateBackendRoot.h"

#include <utility>

#include <boost/make_shared.hpp>

#include "account/login/account/AccountFactory.h"
#include "account/login/credentials/ICredentialCache.h"
#include "account/login/exchange/LoginStatistics.h"
#include "account/web/ConsoleLauncherHelper.h"
#include "account/web/URLHandler.h"
#include "configtool/backend/BackendRoot.h"
#include "configtool/backend/FullAccountClient.h"
#include "configtool/backend/IClientConnector.h"
#include "configtool/backend/IInviteToRemoteControlConnector.h"
#include "configtool/backend/IMeetingConnector.h"
#include "configtool/backend/PListClientConnector.h"
#include "foundation/system/UrlOpener.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "ipc/link/ConfigurationHub.h"
#include "partnerlist/list/BuddiesKeysSessionPersistence.h"
#include "settings/core/ISettings.h"

namespace qxmodellocator
{

namespace
{
// The account's features and flag, as the tool announces them.
constexpr std::uint32_t kClientFeatureMask = 6143;
constexpr bool kClientFlag = true;
} // namespace

std::shared_ptr<IBackendRoot> CreateBackendRoot(
    std::shared_ptr<qxguibackend::Account::AccountFactory> accountFactory,
    boost::shared_ptr<qxclientbase::IDispatcher> frontend,
    std::shared_ptr<qxguibackend::Account::ICredentialCache> credentialCache, BackendLinks links,
    std::shared_ptr<IClientConnector> mode5Connector, std::shared_ptr<IClientConnector> mode1Connector,
    std::shared_ptr<IClientConnector> mode6Connector, std::shared_ptr<IMeetingConnector> meetingConnector,
    std::shared_ptr<IInviteToRemoteControlConnector> inviteConnector)
{
    if (!accountFactory)
        return nullptr;
    const boost::shared_ptr<qxclientbase::IDispatcher> backend(new qxclientbase::IOServiceStrandDispatcher());
    // The connector gets the front end only as a weak pointer, so it does not extend the
    // dispatcher's life.
    const auto connector = std::make_shared<PListClientConnector>(
        std::move(mode5Connector), std::move(mode1Connector), std::move(mode6Connector), std::move(meetingConnector),
        std::move(inviteConnector), boost::weak_ptr<qxclientbase::IDispatcher>(frontend));
    const auto statistics = std::make_shared<qxguibackend::Account::LoginStatistics>();
    const auto account =
        accountFactory->CreateAccount(frontend, backend, false, statistics, kClientFeatureMask, kClientFlag);
    if (!account)
        return nullptr;
    const std::shared_ptr<qxguibackend::IConsoleLauncherHelper> launcher = qxguibackend::ConsoleLauncherHelper::Create(
        [](const std::wstring& url) { qxhelper::OpenUrlInBrowser(url); }, links.configurationHub, links.settings);
    const auto buddyKeys = BuddiesKeysSessionPersistence::Create();
    // Taken before the links are moved into the root below. The client works with this weak form
    // and has to lock a link on each use, while the root receives the full links.
    PartnerListLinks listLinks = links.Weak();
    const auto client = std::make_shared<FullAccountClient>(std::move(credentialCache), connector, account, statistics,
                                                            launcher, buddyKeys, std::move(listLinks));
    // Has to come before Init, which activates the account: from then on a session may start, and
    // its start must find a client.
    qxguibackend::Account::AccountFactory::SetAccountSessionClient(account, client);

    // Copied out because the root takes the settings as an argument of their own in the same call
    // that moves the links away.
    const std::shared_ptr<qxhelper::ISettings> settings = links.settings;
    const std::shared_ptr<qxguibackend::IURLHandler> urlHandler =
        qxguibackend::URLHandler::Create(frontend, links.configurationHub, settings);

    const auto root =
        std::make_shared<Detail::BackendRoot>(client, connector, settings, urlHandler, launcher, std::move(links));
    root->Init();
    // The keys object was needed by the client before a root existed, so it learns of the root in
    // this second step.
    if (buddyKeys)
        buddyKeys->InitializeWithBackendRoot(root);
    return root;
}

} // namespace qxmodellocator
