#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <boost/core/noncopyable.hpp>

#include "QX/Common/AccountLoginStatistics.pb.h"
#include "account/login/exchange/ILoginStatistics.h"
#include "foundation/locks/Mutex.h"

namespace qxguibackend
{
namespace Account
{

// Collects one login measurement and, when it ends, logs it and hands it to
// the statistics layer as one AccountLoginStatisticsEvent ("GUIB", "ACC",
// "LOGIN"). Without a registered sink the event goes nowhere, but the log
// lines are still written.
//
// The report (logging, building and submitting the event) runs under the
// object's lock, so a statistics sink must not call back into this object.
class LoginStatistics : public ILoginStatistics, private boost::noncopyable
{
public:
    // Milliseconds from a 32-bit counter that wraps; durations are
    // differences of two readings and wrap with it.
    using Clock = std::function<std::uint32_t()>;

    // Reads the milliseconds since boot.
    LoginStatistics();
    // For tests that drive the time themselves.
    explicit LoginStatistics(Clock clock);
    ~LoginStatistics() override;

    void Reset(bool loginTokenAvailable) override;
    void LoginRequested() override;
    void PartnerListDisplayed(bool completeUpdateTriggered) override;
    void AddRequestedItems(std::uint32_t itemType, std::int32_t count) override;
    void SetItemCount(std::uint32_t itemType, std::int32_t count) override;
    void SetStoredItems(std::uint32_t itemType, std::int32_t count) override;
    void SyncStarted() override;
    void SyncFinished() override;
    void AddFetchedDataSize(std::uint32_t itemType, std::uint64_t bytes) override;
    void AddRoundTrip(std::uint32_t itemType) override;
    void AddRetry(std::uint32_t itemType) override;
    void AddOnlineComputersSize(std::uint64_t bytes) override;
    void AddOnlineContactsSize(std::uint64_t bytes) override;
    void SetTransferredDataSize(std::uint64_t bytes) override;
    void LoginFailed(const ErrorCode& error) override;
    void AddError(const ErrorCode& error) override;
    void Report() override;

private:
    using Event = qxstatisticsevents::AccountLoginStatisticsEvent;
    using Item = Event::SyncItemData;

    void ResetLocked() QX_REQUIRES(m_lock);
    void ReportLocked() QX_REQUIRES(m_lock);
    // The item of that type while a measurement runs; null otherwise, and
    // for a type that has no item (logged: a caller passed a wrong value).
    Item* ItemLocked(const char* operation, std::uint32_t itemType) QX_REQUIRES(m_lock);

    qxhelper::Mutex m_lock;
    Clock m_clock;
    // Indexed by item type: always the three types, in order.
    std::vector<Item> m_items QX_GUARDED_BY(m_lock);
    // Kept apart from the start time, which may read 0 when the counter
    // wraps; a measurement that starts at that moment still runs.
    bool m_running QX_GUARDED_BY(m_lock) = false;
    std::uint32_t m_loginRequestedAt QX_GUARDED_BY(m_lock) = 0;
    std::uint32_t m_syncStartedAt QX_GUARDED_BY(m_lock) = 0;
    Event m_event QX_GUARDED_BY(m_lock);
};

} // namespace Account
} // namespace qxguibackend
