#pragma once

#include <functional>
#include <memory>

#include "configtool/backend/PartnerListLinks.h"

namespace qxinterprocessbase
{
class IIpcCommandHandler;
}
namespace qxconfiguration
{
class IConfigurationHub;
}

namespace qxmodellocator
{

class IBackendRoot;

// What the backend root is wired to: the link its account handlers register
// on, the settings, the service's configuration hub (for the URL handler),
// the device-management channel and the secure network (for the account's
// partner lists and storage) and the maker of the account-info handler. That
// handler belongs to the tool's handlers, which stand above the backend, so
// the start-up passes the maker in; the root keeps what it makes for its
// life. Any member may be empty.
struct BackendLinks : ServiceLinks<std::shared_ptr>
{
    using AccountInfoHandlerFactory =
        std::function<std::shared_ptr<qxinterprocessbase::IIpcCommandHandler>(const std::weak_ptr<IBackendRoot>& root)>;

    std::shared_ptr<qxconfiguration::IConfigurationHub> configurationHub;
    AccountInfoHandlerFactory accountInfoHandlerFactory;
};

} // namespace qxmodellocator
