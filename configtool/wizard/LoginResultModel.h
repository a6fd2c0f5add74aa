#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "configtool/wizard/ILoginResultModel.h"
#include "foundation/locks/Mutex.h"

namespace qxhelper
{
class ISettings;
}
namespace qxmodellocator
{
class SimplePListAccountClient;
}

namespace qxapplication
{

// A successful console login: its account, the account's partner list and
// the identities the assignment needs. It keeps the session client, which
// keeps the partner list. The account's objects are read on the main thread.
class LoginResultModel : public qxviewlayer::ConfigurationWizard::ILoginResultModel
{
public:
    // Reads the account's profile on the main thread; blocks a caller on
    // another thread until it has run.
    static std::shared_ptr<LoginResultModel> Create(
        boost::shared_ptr<qxpartnerlist::IPartnerList> partnerList,
        std::shared_ptr<qxmodellocator::SimplePListAccountClient> client,
        std::shared_ptr<qxguibackend::Account::IAccount> account, std::uint32_t marrockId,
        std::shared_ptr<qxhelper::ISettings> settings,
        std::chrono::milliseconds buddyIdTimeout = std::chrono::seconds(20));

    bool IsLoggedIn() override;
    boost::shared_ptr<qxpartnerlist::IPartnerList> GetPartnerList() override;
    std::shared_ptr<qxguibackend::Account::IAccount> GetAccount() override;
    std::wstring GetAccountName() override;
    // The id of this device's computer entry once the entry's management
    // information is there; 0 when that does not happen in time.
    std::uint32_t GetBuddyIdFromCurrentComputer() override;
    bool IsCurrentAccountOwner() override;
    std::uint32_t GetOwningManagerAccountID() override;
    std::uint32_t GetAccountID() override;
    bool HasAccountProfile() override;
    std::uint32_t GetMarrockID() override;

private:
    LoginResultModel(boost::shared_ptr<qxpartnerlist::IPartnerList> partnerList,
                     std::shared_ptr<qxmodellocator::SimplePListAccountClient> client,
                     std::shared_ptr<qxguibackend::Account::IAccount> account, std::uint32_t marrockId,
                     std::shared_ptr<qxhelper::ISettings> settings, std::chrono::milliseconds buddyIdTimeout);

    const boost::shared_ptr<qxpartnerlist::IPartnerList> m_partnerList;
    const std::shared_ptr<qxmodellocator::SimplePListAccountClient> m_client;
    const std::shared_ptr<qxguibackend::Account::IAccount> m_account;
    const std::uint32_t m_marrockId;
    std::wstring m_accountName;
    std::uint32_t m_accountId = 0;
    bool m_hasProfile = false;
    const std::shared_ptr<qxhelper::ISettings> m_settings;
    const std::chrono::milliseconds m_buddyIdTimeout;
    // The owner cache; the steps after the login read it from the wizard
    // thread only, but nothing forbids another.
    qxhelper::Mutex m_ownerMutex;
    std::uint32_t m_owningManagerAccountId QX_GUARDED_BY(m_ownerMutex) = 0;
};

} // namespace qxapplication
