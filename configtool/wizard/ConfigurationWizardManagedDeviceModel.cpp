/*
 * Turns a signed-in account and the device's settings into a managed-device assignment, with the
 * state of one step kept in members for the next. ResolveGroup and ResolveMachine fill the group,
 * id, name and computer that AddMachineToAccount sends, and RetrieveLoginName stores the account
 * id that SetupDevice and CheckOwningManager compare with the owner in the settings. Partner-list
 * objects are touched in calls handed to the main thread, while the calling thread blocks on a
 * record created for that one wait. The waiting methods therefore must not run on the main thread,
 * which could not do the work it was waiting for.
 */
#include "configtool/wizard/ConfigurationWizardManagedDeviceModel.h"

#include <algorithm>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "configtool/wizard/ILoginResultModel.h"
#include "foundation/logging/Log.h"
#include "foundation/system/HostName.h"
#include "foundation/text/TextConversion.h"
#include "foundation/locks/CondVar.h"
#include "foundation/threads/MainThreadCall.h"
#include "foundation/locks/MutexLock.h"
#include "ipc/controlcenter/ControlCenter.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPListGroup.h"
#include "partnerlist/core/IPartnerList.h"
#include "settings/core/ISettings.h"

namespace qxapplication
{
namespace
{

using qxpartnerlist::IPartnerList;
using qxpartnerlist::IPListComputer;
using qxpartnerlist::IPListGroup;

// One wait of the wizard thread for an answer that a main-thread callback or
// a settings handler gives. The callbacks hold it weakly: an answer that
// comes after the wait has given up finds nothing to wake.
struct Condition
{
    qxhelper::Mutex mutex;
    qxhelper::CondVar changed;
    // Set once and never cleared, so a record serves a single wait. The flag, not the signal,
    // carries the answer: one that arrives before the wait begins is still seen.
    bool woken QX_GUARDED_BY(mutex) = false;

    // Takes the mutex itself, so a caller must not already hold it. A callback with more to store
    // than the flag locks once and sets everything in that block instead.
    void Wake()
    {
        qxhelper::MutexLock lock(mutex);
        woken = true;
        changed.SignalAll();
    }
};

struct CreateRecord : Condition
{
    // Stays null when the account answers with an error, which sets woken as well.
    boost::shared_ptr<IPListComputer> computer QX_GUARDED_BY(mutex);
};

struct AssignmentRecord : Condition
{
    // Kept apart from code because 0 is both the starting value and the value recorded for an
    // error.
    bool answered QX_GUARDED_BY(mutex) = false;
    bool ownerChanged QX_GUARDED_BY(mutex) = false;
    std::int32_t code QX_GUARDED_BY(mutex) = 0;
};

// Waits at most the given time for a flag of the condition to be set;
// whether it was.
bool WaitForFlag(Condition& condition, const bool& flag, std::chrono::milliseconds time) QX_REQUIRES(condition.mutex)
{
    // The deadline is fixed once, so wake-ups that leave the flag unset do not lengthen the wait.
    // The flag must be guarded by the condition's own mutex, which is released during the wait and
    // held again afterwards.
    const auto deadline = std::chrono::steady_clock::now() + time;
    bool inTime = true;
    while (!flag && inTime)
        inTime = condition.changed.WaitUntil(condition.mutex, deadline);
    // Returns the flag rather than inTime: an answer that lands just as the time runs out still
    // counts.
    return flag;
}

void Log(std::int32_t level, const std::wstring& text) { qxhelper::LogMessage(text, level); }

} // namespace

std::unique_ptr<ConfigurationWizardManagedDeviceModel> ConfigurationWizardManagedDeviceModel::Create(
    const std::shared_ptr<qxhelper::ISettings>& settings, ControlCenterWeak controlCenter)
{
    return Create(settings, std::move(controlCenter), &qxhelper::GetHostName, Timing{});
}

std::unique_ptr<ConfigurationWizardManagedDeviceModel> ConfigurationWizardManagedDeviceModel::Create(
    const std::shared_ptr<qxhelper::ISettings>& settings, ControlCenterWeak controlCenter, HostNameReader hostName,
    Timing timing)
{
    // The methods use m_settings without checking it, so a model must not exist without one. The
    // control center is not checked here; it is held weakly and may be gone by the time it is
    // used.
    if (!settings)
        return nullptr;
    return std::unique_ptr<ConfigurationWizardManagedDeviceModel>(
        new ConfigurationWizardManagedDeviceModel(settings, std::move(controlCenter), std::move(hostName), timing));
}

ConfigurationWizardManagedDeviceModel::ConfigurationWizardManagedDeviceModel(
    std::shared_ptr<qxhelper::ISettings> settings, ControlCenterWeak controlCenter, HostNameReader hostName,
    Timing timing)
    : m_settings(std::move(settings)), m_controlCenter(std::move(controlCenter)), m_hostName(std::move(hostName)),
      m_timing(timing)
{
}

std::int32_t ConfigurationWizardManagedDeviceModel::ResolveGroup(const LoginResult& login)
{
    // Cleared first so that a failed run leaves nothing from an earlier login behind.
    m_groupName.clear();
    m_group.reset();

    boost::shared_ptr<IPListGroup> chosen;
    const auto partnerList = login ? login->GetPartnerList() : nullptr;
    if (partnerList)
    {
        // The lambda writes locals and members by reference, which relies on Send returning only
        // after it has run. The calling thread is blocked meanwhile, so m_groupName needs no lock.
        qxshared::MainThreadCall::Send(
            [&]
            {
                auto groups = partnerList->GetAllGroups();
                // Null entries must go before the sort, whose comparison dereferences both sides.
                groups.erase(std::remove(groups.begin(), groups.end(), nullptr), groups.end());
                // Sorting by id makes the choice independent of the list's order: the lowest id
                // that qualifies wins. With 3 (not own), 7 (own but shared), 12 and 9 (both own,
                // unshared), group 9 is chosen.
                std::sort(groups.begin(), groups.end(),
                          [](const auto& a, const auto& b) { return a->GetID().GetValue() < b->GetID().GetValue(); });
                for (const auto& group : groups)
                    if (group->IsOwnGroup() && !group->IsShared())
                    {
                        chosen = group;
                        m_groupName = qxstd::ToUtf8(group->GetName());
                        break;
                    }
            });
    }
    // Only a weak reference is kept, so the group can disappear later; AddMachineToAccount checks
    // for that again.
    m_group = chosen;
    if (chosen)
        return 0;
    m_groupName.clear();
    Log(qxhelper::LogLevelCritical, L"Configuration: No groups (or no unshared group) found");
    return 1;
}

std::int32_t ConfigurationWizardManagedDeviceModel::ResolveMachine(const LoginResult& login)
{
    m_machineName.clear();
    m_machine.reset();
    m_marrockId = 0;

    const bool multiUser = m_settings->GetBool(L"MultiUserSupportActivated");
    // The settings store the id as a signed number, and the cast restores the upper half of the
    // range: a stored -1 becomes 4294967295.
    m_marrockId =
        static_cast<std::uint32_t>(m_settings->GetInt(multiUser ? L"ClientIDOfServer" : L"ClientIdOfSession"));
    if (m_marrockId == 0)
    {
        Log(qxhelper::LogLevelCritical, L"Configuration: did not get a MarrockID");
        return 1;
    }

    boost::shared_ptr<IPListComputer> kept;
    const auto partnerList = login ? login->GetPartnerList() : nullptr;
    if (partnerList)
    {
        qxshared::MainThreadCall::Send(
            [&]
            {
                // The id can yield several computers. The first one whose group exists and is the
                // account's own is kept; entries in other groups are passed over.
                for (const auto& computer :
                     partnerList->GetComputersByMarrockID(qxpartnerlist::PListMarrockID(m_marrockId)))
                {
                    if (!computer)
                        continue;
                    const auto group = partnerList->GetGroupByID(computer->GetGroupID());
                    if (group && group->IsOwnGroup())
                    {
                        kept = computer;
                        m_machineName = qxstd::ToUtf8(computer->GetAlias());
                        break;
                    }
                }
            });
    }
    m_machine = kept;
    // Tests the name, not the computer: one found with an empty alias stays in m_machine but gets
    // a fallback name below. Finding no computer is no failure either, and IsMachineUnresolved
    // reports it.
    if (!m_machineName.empty())
        return 0;

    // The id is the last resort, so the name is never empty after a return of 0. For id 12345,
    // host "office-pc" gives "office-pc", while an empty host or "LocalHost.localdomain" leaves
    // "12345", as the prefix test ignores case.
    m_machineName = std::to_string(m_marrockId);
    const std::string host = qxstd::ToUtf8(m_hostName ? m_hostName() : std::wstring());
    if (!host.empty() && !boost::algorithm::istarts_with(host, "localhost"))
        m_machineName = host;
    return 0;
}

qxviewlayer::ConfigurationWizard::IManagedDeviceModel::ManagerState ConfigurationWizardManagedDeviceModel::
    GetManagerState()
{
    ManagerState state;
    // Prevention takes precedence: the owner's name is not even read, so a caller finds no name in
    // this state.
    if (m_settings->GetBool(L"PreventRemovingAccountAssignment"))
    {
        state.code = ManagerState::RemovalPrevented;
        return state;
    }
    state.ownerName = qxstd::ToUtf8(m_settings->GetString(L"OwningManagerAccountName"));
    state.code = state.ownerName.empty() ? ManagerState::NoOwner : ManagerState::Owned;
    return state;
}

bool ConfigurationWizardManagedDeviceModel::IsOwnerRight2Missing()
{
    // Tests a single bit: rights 5 (binary 101) lack it, rights 6 (binary 110) have it, and 0
    // counts as missing.
    return (m_settings->GetInt(L"OwningManagerAccountRights") & 2) == 0;
}

// Also becomes true when a computer found earlier has since been released, because the reference
// is weak.
bool ConfigurationWizardManagedDeviceModel::IsMachineUnresolved() { return m_machine.expired(); }

qxviewlayer::ConfigurationWizard::IManagedDeviceModel::DisplayNameResult ConfigurationWizardManagedDeviceModel::
    GetDisplayName(const LoginResult& login)
{
    // The login result read the profile when the login completed.
    DisplayNameResult result;
    if (login && login->HasAccountProfile())
    {
        result.code = 0;
        result.name = qxstd::ToUtf8(login->GetAccountName());
        return result;
    }
    Log(qxhelper::LogLevelCritical, L"Configuration: Unable to access account profile");
    return result;
}

void ConfigurationWizardManagedDeviceModel::SendOwnerRight2Request()
{
    qxclientbase::DeviceManagement::ControlCenter::SendValuePair(m_controlCenter, 2, 2);
}

std::int32_t ConfigurationWizardManagedDeviceModel::AddMachineToAccount(const LoginResult& login)
{
    // The record is declared before the lock, so the mutex is released before this owner of it
    // goes away. Needs the group, id and name from ResolveGroup and ResolveMachine.
    const auto record = std::make_shared<CreateRecord>();
    qxhelper::MutexLock lock(record->mutex);

    const boost::weak_ptr<IPartnerList> weakList = login ? login->GetPartnerList() : nullptr;
    const boost::weak_ptr<IPListGroup> weakGroup = m_group;
    const std::weak_ptr<CreateRecord> weakRecord = record;
    const std::uint32_t marrockId = m_marrockId;
    const std::wstring alias = qxstd::FromUtf8(m_machineName);

    // The lambda holds copies and weak references, never this: it may run after the wait has timed
    // out, when the model itself may be gone.
    qxshared::MainThreadCall::Post(
        [weakList, weakGroup, weakRecord, marrockId, alias]
        {
            const auto partnerList = weakList.lock();
            const auto group = weakGroup.lock();
            if (!partnerList || !group)
                return;
            const qxpartnerlist::PListCreateComputerParams params(
                group->GetID(), qxpartnerlist::PListMarrockID(marrockId), alias, L"", L"", true,
                qxpartnerlist::PListConnectionData(0, 0, 0, 0, 0, 0, 0, 0, qxpartnerlist::PListConnectionDataPair(0, 0),
                                                   100));
            const auto callback =
                boost::make_shared<qxguibackend::ResultAndErrorCallback<boost::shared_ptr<IPListComputer>>>(
                    [weakRecord](boost::shared_ptr<IPListComputer> computer)
                    {
                        if (const auto waiting = weakRecord.lock())
                        {
                            // The computer and the flag are set under one lock, so the waiting
                            // thread cannot see woken without the computer that belongs to it.
                            qxhelper::MutexLock lock(waiting->mutex);
                            waiting->computer = std::move(computer);
                            waiting->woken = true;
                            waiting->changed.SignalAll();
                        }
                    },
                    [weakRecord](const qxguibackend::ErrorCode&)
                    {
                        Log(qxhelper::LogLevelError, L"Configuration: adding current device unsuccessful");
                        if (const auto waiting = weakRecord.lock())
                            waiting->Wake();
                    });
            partnerList->CreateComputerAsync(params, callback);
        });

    if (!WaitForFlag(*record, record->woken, m_timing.createComputer))
    {
        Log(qxhelper::LogLevelError, L"Configuration: adding machine to account timed out");
        m_machine.reset();
        return 1;
    }
    // Return value 0 means that an answer came, not that a computer did: after an error this
    // stores an empty reference, which IsMachineUnresolved shows.
    m_machine = record->computer;
    return 0;
}

// Best effort: a timeout is only logged and the caller gets no result.
void ConfigurationWizardManagedDeviceModel::PrepareMachine()
{
    const auto condition = std::make_shared<Condition>();
    qxhelper::MutexLock lock(condition->mutex);
    const boost::weak_ptr<IPListComputer> weakMachine = m_machine;
    const std::weak_ptr<Condition> weakCondition = condition;

    qxshared::MainThreadCall::Post(
        [weakMachine, weakCondition]
        {
            const auto machine = weakMachine.lock();
            if (!machine)
                return;
            const auto callback = boost::make_shared<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>();
            callback->SetResultHandler(
                [weakCondition](qxguibackend::Success)
                {
                    if (const auto waiting = weakCondition.lock())
                        waiting->Wake();
                });
            machine->ChangeHadConnectionAsync(true, callback);
        });

    if (!WaitForFlag(*condition, condition->woken, m_timing.hadConnection))
        Log(qxhelper::LogLevelWarning, L"Configuration: preparing device timed out");
}

void ConfigurationWizardManagedDeviceModel::RetrieveLoginName(const LoginResult& login)
{
    // Without a login the id becomes 0 and the name empty, replacing values from an earlier one.
    // Must run before SetupDevice, which copies the id.
    m_accountId = login ? login->GetAccountID() : 0;
    m_loginName = login ? login->GetAccountName() : std::wstring();
}

void ConfigurationWizardManagedDeviceModel::RemoveOldManager()
{
    if (!IsManagedDevice())
        return;
    Log(qxhelper::LogLevelInfo, L"Configuration: removing old manager");

    const auto condition = std::make_shared<Condition>();
    qxhelper::MutexLock lock(condition->mutex);
    const std::weak_ptr<Condition> weakCondition = condition;
    const std::weak_ptr<qxhelper::ISettings> weakSettings = m_settings;
    // Connected before the deletion is requested, so that a quick change is not missed. The
    // handler reads the setting again instead of relying on the value it is passed, and the
    // connection ends with this method.
    const boost::signals2::scoped_connection connection = m_settings->ConnectBoolChanged(
        L"IsManagedDevice",
        [weakCondition, weakSettings](const std::wstring&, bool)
        {
            const auto waiting = weakCondition.lock();
            const auto settings = weakSettings.lock();
            if (waiting && settings && !settings->GetBool(L"IsManagedDevice"))
                waiting->Wake();
        },
        false);

    qxclientbase::DeviceManagement::ControlCenter::DeleteAllManagers(m_controlCenter, [](bool) {});

    if (!WaitForFlag(*condition, condition->woken, m_timing.removeManagers))
        Log(qxhelper::LogLevelWarning, L"Configuration: deleting all mangers for this device timed out");
}

qxviewlayer::ConfigurationWizard::IManagedDeviceModel::SetupDeviceReturnCode ConfigurationWizardManagedDeviceModel::
    SetupDevice()
{
    Log(qxhelper::LogLevelInfo, L"Configuration: assigning as managed device");

    // One record for both events: the assignment's answer and the owner's
    // change. Callbacks take its mutex only to record and wake, so neither
    // the main thread nor the settings handler waits on the wizard thread.
    const auto record = std::make_shared<AssignmentRecord>();
    qxhelper::MutexLock lock(record->mutex);
    const std::weak_ptr<AssignmentRecord> weakRecord = record;
    const std::weak_ptr<qxhelper::ISettings> weakSettings = m_settings;
    const std::uint32_t accountId = m_accountId;

    const boost::signals2::scoped_connection connection = m_settings->ConnectIntChanged(
        L"OwningManagerAccountID",
        [weakRecord, weakSettings, accountId](const std::wstring&, std::int32_t)
        {
            const auto waiting = weakRecord.lock();
            const auto settings = weakSettings.lock();
            // Changes to another owner are ignored, for example a reset to 0 while the old manager
            // is being removed. The cast matches the unsigned account id.
            if (!waiting || !settings ||
                static_cast<std::uint32_t>(settings->GetInt(L"OwningManagerAccountID")) != accountId)
                return;
            qxhelper::MutexLock lock(waiting->mutex);
            waiting->ownerChanged = true;
            waiting->changed.SignalAll();
        },
        false);

    const boost::weak_ptr<IPListComputer> weakMachine = m_machine;
    qxshared::MainThreadCall::Post(
        [weakMachine, weakRecord]
        {
            const auto machine = weakMachine.lock();
            if (!machine)
                return;
            const auto answer = [weakRecord](std::int32_t code)
            {
                if (const auto waiting = weakRecord.lock())
                {
                    qxhelper::MutexLock lock(waiting->mutex);
                    // The code is stored under the same lock as answered, so a reader that sees
                    // the flag sees its code.
                    waiting->code = code;
                    waiting->answered = true;
                    waiting->changed.SignalAll();
                }
            };
            const auto callback = boost::make_shared<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>(
                [answer](qxguibackend::Success) { answer(1); },
                [answer](const qxguibackend::ErrorCode& error)
                {
                    // The message comes from the servers: an argument, never the format.
                    qxhelper::LogFormat(
                        boost::wformat(
                            L"Configuration: new manager registration unsuccessful: ErrorCode: Category(%1%) Id(%2%) "
                            L"Message(\"%3%\")") %
                            error.GetCategory() % error.GetId() % error.GetMessage(),
                        qxhelper::LogLevelError);
                    answer(0);
                });
            machine->AssignAsManagedDeviceAsync(L"", 3, callback);
        });

    std::int32_t budget = m_timing.assignmentBudget;
    // Ends early only when both events have come, in either order. With the default 30 units and
    // one-second steps, no news at all costs two units a pass, so 15 passes or about 30 seconds.
    // If only the answer comes, at once, each pass costs one unit and the total is again about 30
    // seconds.
    while (budget > 0 && !(record->answered && record->ownerChanged))
    {
        if (!record->answered && !WaitForFlag(*record, record->answered, m_timing.assignmentStep))
            --budget;
        // The budget is checked again because the wait above may have used the last unit.
        if (budget > 0 && !record->ownerChanged && !WaitForFlag(*record, record->ownerChanged, m_timing.assignmentStep))
            --budget;
    }
    // The answer alone decides. Without one the code is still 0, giving NotAssigned; a success
    // whose owner change was not seen is still Assigned, and CheckOwningManager can then log the
    // mismatch.
    return record->code == 1 ? Assigned : NotAssigned;
}

// Only logs: a mismatch neither undoes the assignment nor reaches the caller. Compares with the id
// from RetrieveLoginName.
void ConfigurationWizardManagedDeviceModel::CheckOwningManager()
{
    const auto owner = static_cast<std::uint32_t>(m_settings->GetInt(L"OwningManagerAccountID"));
    if (owner != m_accountId)
        qxhelper::LogFormat(
            boost::wformat(L"Configuration: current account (%1%, %2%) does not match owning manager account (%3%)") %
                m_loginName % m_accountId % owner,
            qxhelper::LogLevelWarning);
}

void ConfigurationWizardManagedDeviceModel::ActivateAlwaysOnline()
{
    Log(qxhelper::LogLevelInfo, L"Configuration: activating always online");
    m_settings->SetValue(L"Always_Online", qxhelper::PropertyValue(true), 0, qxhelper::PropertyChangedBy{});
}

std::string ConfigurationWizardManagedDeviceModel::GetMachineName() { return m_machineName; }

// A copy taken by ResolveGroup, so a later renaming of the group does not show here.
std::string ConfigurationWizardManagedDeviceModel::GetGroupName() { return m_groupName; }

// Reads the setting afresh on each call, so the result can change between calls, as it does once
// RemoveOldManager has succeeded.
bool ConfigurationWizardManagedDeviceModel::IsManagedDevice() { return m_settings->GetBool(L"IsManagedDevice"); }

} // namespace qxapplication
