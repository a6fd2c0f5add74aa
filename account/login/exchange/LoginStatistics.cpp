/*
 * Gathers the figures of one account login in a protobuf event and one entry per item type, then
 * submits them as a single statistics event. Reset records the token flag, LoginRequested starts
 * the clock, and the recording calls fill the event until PartnerListDisplayed, LoginFailed or
 * Report passes it to ReportLocked. That step adds the item entries and the total size, submits,
 * and clears everything for the next login. Public methods take the one mutex themselves; helpers
 * whose names end in Locked expect it to be held already.
 */
#include "account/login/exchange/LoginStatistics.h"

#include <exception>
#include <utility>

#include <boost/format.hpp>

#include "QX/Common/GenericCoreData.pb.h"
#include "foundation/logging/Log.h"
#include "foundation/statistics/ClientStatisticsEvent.h"
#include "foundation/statistics/StatisticsSubmission.h"
#include "foundation/system/ProcessInfo.h"
#include "foundation/text/TextConversion.h"
#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{
namespace Account
{
namespace
{

// Covers the item types 0 to 2 of ILoginStatistics. ResetLocked creates this many entries, so a
// new type needs a higher count here and a new text in ItemLocked's warning.
constexpr std::uint32_t ItemTypeCount = 3;

// One descriptor for the whole process, made when the first login is
// reported (the identity registry refuses a retired one by throwing, which
// the report catches).
const qxclientbase::ClientStatisticsEvent& LoginStatisticsEvent()
{
    // If the constructor throws, the static stays uninitialised and the next report tries again.
    static const qxclientbase::ClientStatisticsEvent event("GUIB", "ACC", "LOGIN");
    return event;
}

// An empty message leaves the message field unset, while id and category are set in either case.
void CopyError(const ErrorCode& from, qxstatisticsevents::AccountLoginStatisticsEvent::ErrorCode& to)
{
    to.set_id(from.GetId());
    to.set_category(from.GetCategory());
    const std::wstring message = from.GetMessage();
    if (!message.empty())
        to.set_message(qxstd::TryToUtf8(message, false));
}

// Lower level values log more. Callers test this first so that the messages are not formatted for
// nothing.
bool Verbose() { return qxhelper::GetLogLevel() <= qxhelper::LogLevelVerbose; }

} // namespace

// The default clock keeps the low 32 bits of the millisecond tick count, so it starts again at 0
// after about 49.7 days: tick 4294967301 reads as 5.
LoginStatistics::LoginStatistics()
    : LoginStatistics([] { return static_cast<std::uint32_t>(qxhelper::GetTickCountMs()); })
{
}

LoginStatistics::LoginStatistics(Clock clock) : m_clock(std::move(clock))
{
    qxhelper::MutexLock guard(m_lock);
    // Creates the item entries, so that a LoginRequested without a preceding Reset still finds
    // them.
    ResetLocked();
}

LoginStatistics::~LoginStatistics()
{
    // A measurement still running is dropped: nothing is sent for a login
    // that never ended.
    qxhelper::MutexLock guard(m_lock);
    m_items.clear();
    m_event.Clear();
}

void LoginStatistics::Reset(bool loginTokenAvailable)
{
    qxhelper::MutexLock guard(m_lock);
    ResetLocked();
    // Has to follow ResetLocked, which clears the whole event and would wipe the flag.
    m_event.set_login_token_available(loginTokenAvailable);
}

// Clears nothing, so the token flag from Reset survives. A second call during a measurement moves
// the start time but keeps the figures gathered so far.
void LoginStatistics::LoginRequested()
{
    qxhelper::MutexLock guard(m_lock);
    if (Verbose())
        qxhelper::LogMessage(L"LoginStatistics: Account login requested.", qxhelper::LogLevelVerbose);
    m_loginRequestedAt = m_clock();
    m_running = true;
}

void LoginStatistics::PartnerListDisplayed(bool completeUpdateTriggered)
{
    qxhelper::MutexLock guard(m_lock);
    if (!m_running)
        return;
    m_event.set_complete_update_triggered(completeUpdateTriggered);
    // A login requested at clock 1000 and displayed at 3500 gives 2500 ms.
    m_event.set_pl_display_duration_ms(m_clock() - m_loginRequestedAt);
    ReportLocked();
}

// Adds up over the measurement: calls with 20 and 15 give 35. SetItemCount and SetStoredItems
// overwrite instead.
void LoginStatistics::AddRequestedItems(std::uint32_t itemType, std::int32_t count)
{
    qxhelper::MutexLock guard(m_lock);
    if (Item* item = ItemLocked("AddRequestedItems", itemType))
        item->set_requested_items(item->requested_items() + static_cast<std::uint32_t>(count));
}

void LoginStatistics::SetItemCount(std::uint32_t itemType, std::int32_t count)
{
    qxhelper::MutexLock guard(m_lock);
    if (Item* item = ItemLocked("SetItemCount", itemType))
        item->set_item_count(static_cast<std::uint32_t>(count));
}

void LoginStatistics::SetStoredItems(std::uint32_t itemType, std::int32_t count)
{
    qxhelper::MutexLock guard(m_lock);
    if (Item* item = ItemLocked("SetStoredItems", itemType))
        item->set_stored_items(static_cast<std::uint32_t>(count));
}

void LoginStatistics::SyncStarted()
{
    qxhelper::MutexLock guard(m_lock);
    if (m_running)
        m_syncStartedAt = m_clock();
}

// Needs SyncStarted earlier in the same measurement, because a reset puts the start time back to
// 0. A repeated call replaces the duration, still counted from the latest start.
void LoginStatistics::SyncFinished()
{
    qxhelper::MutexLock guard(m_lock);
    if (m_running)
        m_event.set_sync_duration_ms(m_clock() - m_syncStartedAt);
}

void LoginStatistics::AddFetchedDataSize(std::uint32_t itemType, std::uint64_t bytes)
{
    qxhelper::MutexLock guard(m_lock);
    if (Item* item = ItemLocked("AddFetchedDataSize", itemType))
        item->set_fetched_data_size(item->fetched_data_size() + bytes);
}

void LoginStatistics::AddRoundTrip(std::uint32_t itemType)
{
    qxhelper::MutexLock guard(m_lock);
    if (Item* item = ItemLocked("AddRoundTrip", itemType))
        item->set_round_trip_count(item->round_trip_count() + 1);
}

void LoginStatistics::AddRetry(std::uint32_t itemType)
{
    qxhelper::MutexLock guard(m_lock);
    if (Item* item = ItemLocked("AddRetry", itemType))
        item->set_retry_count(item->retry_count() + 1);
}

void LoginStatistics::AddOnlineComputersSize(std::uint64_t bytes)
{
    qxhelper::MutexLock guard(m_lock);
    if (m_running)
        m_event.set_online_computers_size(m_event.online_computers_size() + bytes);
}

void LoginStatistics::AddOnlineContactsSize(std::uint64_t bytes)
{
    qxhelper::MutexLock guard(m_lock);
    if (m_running)
        m_event.set_online_contacts_size(m_event.online_contacts_size() + bytes);
}

void LoginStatistics::SetTransferredDataSize(std::uint64_t bytes)
{
    qxhelper::MutexLock guard(m_lock);
    // Even a value of 0 marks the field as present, which is what makes ReportLocked skip its own
    // sum.
    if (m_running)
        m_event.set_transferred_data_size(bytes);
}

void LoginStatistics::LoginFailed(const ErrorCode& error)
{
    qxhelper::MutexLock guard(m_lock);
    if (!m_running)
        return;
    CopyError(error, *m_event.mutable_login_error());
    ReportLocked();
}

// Appends to the list of errors and lets the measurement go on, unlike LoginFailed, which fills
// the single login error and ends it.
void LoginStatistics::AddError(const ErrorCode& error)
{
    qxhelper::MutexLock guard(m_lock);
    if (m_running)
        CopyError(error, *m_event.add_errors());
}

void LoginStatistics::Report()
{
    qxhelper::MutexLock guard(m_lock);
    if (m_running)
        ReportLocked();
}

void LoginStatistics::ResetLocked()
{
    m_running = false;
    m_loginRequestedAt = 0;
    m_syncStartedAt = 0;
    m_event.Clear();
    m_items.clear();
    // Entries are added in type order, so an entry's index equals its item type; ItemLocked relies
    // on this.
    for (std::uint32_t type = 0; type < ItemTypeCount; ++type)
    {
        m_items.emplace_back();
        // Set although 0 is the default, so the first entry names its type too.
        m_items.back().set_item_type(static_cast<qxstatisticsevents::SyncItemType>(type));
    }
}

// Returns null when nothing is to be recorded. The running check comes first, so a bad type
// outside a measurement is dropped without a warning. The pointer is valid only while the lock is
// held, since a reset destroys the entries.
LoginStatistics::Item* LoginStatistics::ItemLocked(const char* operation, std::uint32_t itemType)
{
    if (!m_running)
        return nullptr;
    if (itemType >= m_items.size())
    {
        qxhelper::LogFormat(boost::format("LoginStatistics: %1%: item type %2% is not one of 0, 1, 2; ignored.") %
                                operation % itemType,
                            qxhelper::LogLevelWarning);
        return nullptr;
    }
    return &m_items[itemType];
}

// Callers have checked m_running. The lock stays held during the submission, so recording calls
// from other threads wait for it.
void LoginStatistics::ReportLocked()
{
    if (Verbose())
    {
        qxhelper::LogFormat(boost::wformat(L"LoginStatistics: PL display duration: %1%ms, sync duration: %2% ms, "
                                           L"complete updated triggered: %3%, login token available: %4%") %
                                m_event.pl_display_duration_ms() % m_event.sync_duration_ms() %
                                m_event.complete_update_triggered() % m_event.login_token_available(),
                            qxhelper::LogLevelVerbose);
        qxhelper::LogFormat(boost::wformat(L"LoginStatistics: online computers size: %1%, online contacts size: %2%") %
                                m_event.online_computers_size() % m_event.online_contacts_size(),
                            qxhelper::LogLevelVerbose);
    }
    m_event.set_kind(qxstatisticsevents::LOGIN_STATISTICS_KIND_DEFAULT);

    std::uint64_t fetched = 0;
    for (const Item& item : m_items)
    {
        if (Verbose())
        {
            qxhelper::LogFormat(boost::wformat(L"LoginStatistics: ItemType: %1%, StoredItems: %2%, ItemCount: %3%, "
                                               L"RequestedItems: %4%, FetchedDataSize; %5%, RoundTripCount: %6%, "
                                               L"RetryCount: %7%") %
                                    static_cast<int>(item.item_type()) % item.stored_items() % item.item_count() %
                                    item.requested_items() % item.fetched_data_size() % item.round_trip_count() %
                                    item.retry_count(),
                                qxhelper::LogLevelVerbose);
        }
        *m_event.add_sync_items() = item;
        fetched += item.fetched_data_size();
    }
    // With online sizes of 300 and 200 and fetched sizes of 1000, 0 and 500, the total becomes
    // 2000.
    if (!m_event.has_transferred_data_size())
    {
        m_event.set_transferred_data_size(m_event.online_computers_size() + m_event.online_contacts_size() + fetched);
    }
    if (Verbose())
    {
        qxhelper::LogFormat(boost::wformat(L"LoginStatistics: Transfered data size complete: %1%") %
                                m_event.transferred_data_size(),
                            qxhelper::LogLevelVerbose);
    }

    try
    {
        *m_event.mutable_coredata() = qxhelper::CreateGenericCoreData();
        qxhelper::SubmitStatisticsEvent(LoginStatisticsEvent(), m_event);
    }
    catch (const std::exception& e)
    {
        // The measurement ends either way: its caller is the login or the
        // partner list, which must not fail over statistics.
        qxhelper::LogException(L"LoginStatistics: the event could not be submitted: ", e);
    }
    // Also reached after a caught exception. Without it m_running would stay true, and a second
    // ending call would submit again with the item entries appended twice.
    ResetLocked();
}

} // namespace Account
} // namespace qxguibackend
