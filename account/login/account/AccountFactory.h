#pragma once

#include <cstdint>
#include <memory>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "account/login/IAccount.h"
#include "account/login/account/IAccountSessionClient.h"
#include "foundation/threads/IDispatcher.h"

namespace qxhelper
{
class IDeadlineTimerFactory;
class ISettings;
}
namespace qxinterprocessbase
{
class IInterProcessBase;
}
namespace qxshared
{
class IKeepAliveLink;
}

namespace qxguibackend
{
namespace Detail
{
class ILocalDevice;
}

namespace Account
{
class ILoginStatistics;

// Makes accounts on one local device: the accounts send and register their
// handlers on the link, the device follows the link's keep-alive. A missing
// dependency is a wiring error, not an input error: the process ends with a
// log line.
class AccountFactory : private boost::noncopyable
{
public:
    // The timers give the accounts' requests their time-outs; without a
    // factory they come from the process-wide io service (tests pass a
    // clock of their own).
    AccountFactory(std::weak_ptr<qxhelper::ISettings> settings,
                   std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
                   std::shared_ptr<qxshared::IKeepAliveLink> keepAlive,
                   std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers = {});

    std::shared_ptr<IAccount> CreateAccount(const boost::shared_ptr<qxclientbase::IDispatcher>& frontendDispatcher,
                                            const boost::shared_ptr<qxclientbase::IDispatcher>& backendDispatcher,
                                            bool active, std::shared_ptr<ILoginStatistics> statistics,
                                            std::uint32_t clientFeatureMask, bool clientFlag);
    // The console login's form: a strand of the process-wide io service as
    // back-end dispatcher, active, with the session client attached.
    std::shared_ptr<IAccount> CreateAccount(const boost::shared_ptr<qxclientbase::IDispatcher>& frontendDispatcher,
                                            const std::shared_ptr<Detail::IAccountSessionClient>& sessionClient,
                                            std::shared_ptr<ILoginStatistics> statistics,
                                            std::uint32_t clientFeatureMask, bool clientFlag);
    static void SetAccountSessionClient(const std::shared_ptr<IAccount>& account,
                                        const std::shared_ptr<Detail::IAccountSessionClient>& client);

    const std::shared_ptr<Detail::ILocalDevice>& GetLocalDevice() const { return m_localDevice; }

private:
    std::shared_ptr<Detail::ILocalDevice> m_localDevice;
    std::weak_ptr<qxhelper::ISettings> m_settings;
    std::weak_ptr<qxinterprocessbase::IInterProcessBase> m_ipc;
    std::shared_ptr<qxhelper::IDeadlineTimerFactory> m_timers;
};

} // namespace Account
} // namespace qxguibackend
