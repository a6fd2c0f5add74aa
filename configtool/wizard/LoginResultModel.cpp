/*
 * Keeps what a finished console login yields and answers later questions about the account and
 * this device. The constructor reads the name, id and profile flag once on the main thread, while
 * IsLoggedIn asks the account anew. Two values are looked up on demand: the computer's id, awaited
 * through change signals, and the owner's id, read from the settings until it is non-zero. Account
 * and computer objects are queried only inside main-thread calls, so a method may block its caller
 * until the main thread has answered.
 */
#include "configtool/wizard/LoginResultModel.h"

#include <utility>
#include <vector>

#include <boost/logic/tribool.hpp>
#include <boost/signals2/connection.hpp>

#include "account/login/IAccount.h"
#include "account/profile/IAccountProfile.h"
#include "configtool/backend/SimplePListAccountClient.h"
#include "configtool/wizard/WizardStop.h"
#include "foundation/logging/Log.h"
#include "foundation/locks/CondVar.h"
#include "foundation/threads/MainThreadCall.h"
#include "foundation/locks/MutexLock.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPartnerList.h"
#include "partnerlist/core/PListIDs.h"
#include "settings/core/ISettings.h"

namespace qxapplication
{
namespace
{
// The managed-device state at which a computer's management information has
// arrived.
constexpr std::int32_t kManagementInfoKnown = 3;

// The wait for this device's computer entry. The main thread fills it, the
// wizard thread waits on it; the handlers hold it only weakly.
struct BuddyIdWait
{
    qxhelper::Mutex mutex;
    qxhelper::CondVar found;
    bool done QX_GUARDED_BY(mutex) = false;
    std::uint32_t buddyId QX_GUARDED_BY(mutex) = 0;
    std::vector<boost::signals2::scoped_connection> connections QX_GUARDED_BY(mutex);

    // Only the first id is kept, as several computers may match and a signal may fire repeatedly.
    // The flag and the id change under one lock, so a waiter that sees done also sees the id. The
    // signal goes out after the lock is released, so the woken thread does not run straight into a
    // held mutex.
    void Store(std::uint32_t id)
    {
        {
            qxhelper::MutexLock lock(mutex);
            if (done)
                return;
            done = true;
            buddyId = id;
        }
        found.SignalAll();
    }
};
} // namespace

std::shared_ptr<LoginResultModel> LoginResultModel::Create(
    boost::shared_ptr<qxpartnerlist::IPartnerList> partnerList,
    std::shared_ptr<qxmodellocator::SimplePListAccountClient> client,
    std::shared_ptr<qxguibackend::Account::IAccount> account, std::uint32_t marrockId,
    std::shared_ptr<qxhelper::ISettings> settings, std::chrono::milliseconds buddyIdTimeout)
{
    return std::shared_ptr<LoginResultModel>(new LoginResultModel(
        std::move(partnerList), std::move(client), std::move(account), marrockId, std::move(settings), buddyIdTimeout));
}

LoginResultModel::LoginResultModel(boost::shared_ptr<qxpartnerlist::IPartnerList> partnerList,
                                   std::shared_ptr<qxmodellocator::SimplePListAccountClient> client,
                                   std::shared_ptr<qxguibackend::Account::IAccount> account, std::uint32_t marrockId,
                                   std::shared_ptr<qxhelper::ISettings> settings,
                                   std::chrono::milliseconds buddyIdTimeout)
    : m_partnerList(std::move(partnerList)), m_client(std::move(client)), m_account(std::move(account)),
      m_marrockId(marrockId), m_settings(std::move(settings)), m_buddyIdTimeout(buddyIdTimeout)
{
    // These defaults stand when there is no account or the call is dropped at shutdown. The id 0
    // then makes IsCurrentAccountOwner answer false.
    std::wstring name;
    std::uint32_t accountId = 0;
    bool hasProfile = false;
    const std::shared_ptr<qxguibackend::Account::IAccount> target = m_account;
    // Send returns only after the call ran or was dropped at shutdown, so the
    // references stay valid. The id is the account's own, profile or not: the
    // assignment and the owner check compare with it.
    qxshared::MainThreadCall::Send(
        [target, &name, &accountId, &hasProfile]
        {
            if (!target)
                return;
            accountId = target->GetAccountId();
            if (const auto profile = target->GetProfile())
            {
                hasProfile = true;
                name = profile->GetDisplayName();
            }
        });
    m_accountName = std::move(name);
    m_accountId = accountId;
    m_hasProfile = hasProfile;
}

bool LoginResultModel::IsLoggedIn()
{
    // Stays false when the account is missing or the call is dropped at shutdown.
    bool loggedIn = false;
    const std::shared_ptr<qxguibackend::Account::IAccount> target = m_account;
    qxshared::MainThreadCall::Send(
        [target, &loggedIn]
        { loggedIn = target && target->GetLoginState() == qxguibackend::Account::LoginState::LoggedIn; });
    return loggedIn;
}

boost::shared_ptr<qxpartnerlist::IPartnerList> LoginResultModel::GetPartnerList() { return m_partnerList; }

std::shared_ptr<qxguibackend::Account::IAccount> LoginResultModel::GetAccount() { return m_account; }

std::wstring LoginResultModel::GetAccountName() { return m_accountName; }

std::uint32_t LoginResultModel::GetBuddyIdFromCurrentComputer()
{
    // This frame owns the wait. When it returns, with an id or after the time-out, the wait goes
    // and its scoped connections disconnect the handlers. A call or handler that runs later finds
    // the weak pointer expired and does nothing.
    const auto wait = std::make_shared<BuddyIdWait>();
    const std::weak_ptr<BuddyIdWait> weak = wait;
    const boost::shared_ptr<qxpartnerlist::IPartnerList> list = m_partnerList;
    const qxpartnerlist::PListMarrockID marrockId(m_marrockId);
    // The waiter checks a flag rather than holding the mutex across the
    // hand-over: Dispatch runs the call inline on the main thread, and an
    // answer that comes before the wait is kept in the flag.
    qxshared::MainThreadCall::Dispatch(
        [weak, list, marrockId]
        {
            const std::shared_ptr<BuddyIdWait> held = weak.lock();
            if (!held || !list)
                return;
            for (const boost::shared_ptr<qxpartnerlist::IPListComputer>& computer :
                 list->GetComputersByMarrockID(marrockId))
            {
                if (!computer)
                    continue;
                // An entry that is already at state 3 answers at once and ends the search; the
                // others get a handler, and the first to reach 3 wins. With two entries at states
                // 1 and 3, the first is connected, the second stores its id, and a later Store
                // from the first changes nothing.
                if (computer->GetManagedDeviceState() == kManagementInfoKnown)
                {
                    held->Store(computer->GetID().GetValue());
                    return;
                }
                // The handler gets the computer from the signal: holding it here
                // would keep the computer alive through its own signal.
                boost::signals2::connection connection = computer->RegisterComputerChangedSlot(
                    [weak](const boost::shared_ptr<qxpartnerlist::IPListComputer>& changed, boost::logic::tribool)
                    {
                        const std::shared_ptr<BuddyIdWait> target = weak.lock();
                        if (target && changed && changed->GetManagedDeviceState() == kManagementInfoKnown)
                            target->Store(changed->GetID().GetValue());
                    });
                // Taken only for the insertion, because Store locks the same mutex. Keeping the
                // connection as a scoped one ties the handler's life to the wait.
                qxhelper::MutexLock lock(held->mutex);
                held->connections.emplace_back(connection);
            }
        });

    {
        qxhelper::MutexLock lock(wait->mutex);
        // The deadline is a fixed point on the steady clock, so a change of the system time does
        // not move it. The id is read while the lock is still held.
        if (qxviewlayer::ConfigurationWizard::InterruptibleWaitForFlag(
                wait->found, wait->mutex, wait->done, std::chrono::steady_clock::now() + m_buddyIdTimeout))
            return wait->buddyId;
    }
    // The list is searched only once. Without a list, or with no entry for this id, nothing is
    // stored and the caller gets 0 after the wait; 0 therefore means unknown.
    qxhelper::LogMessage(L"Configuration: Retrieving manager information about current computer timed out",
                         qxhelper::LogLevelError);
    return 0;
}

bool LoginResultModel::IsCurrentAccountOwner()
{
    // An owner that is not set reads as 0 too, so without the first test account 0 would own an
    // unowned device. Account 7 with owner 7 gives true, account 0 with owner 0 gives false.
    return m_accountId != 0 && GetOwningManagerAccountID() == m_accountId;
}

std::uint32_t LoginResultModel::GetOwningManagerAccountID()
{
    qxhelper::MutexLock lock(m_ownerMutex);
    // 0 counts as not known yet and is read again on the next call, so asking before the
    // assignment does not spoil a later answer. Once non-zero, the value is kept even if the
    // setting changes.
    if (m_owningManagerAccountId == 0 && m_settings)
        m_owningManagerAccountId = static_cast<std::uint32_t>(m_settings->GetInt(L"OwningManagerAccountID"));
    return m_owningManagerAccountId;
}

// Fixed at construction, so a later logout does not change it.
std::uint32_t LoginResultModel::GetAccountID() { return m_accountId; }

bool LoginResultModel::HasAccountProfile() { return m_hasProfile; }

std::uint32_t LoginResultModel::GetMarrockID() { return m_marrockId; }

} // namespace qxapplication
