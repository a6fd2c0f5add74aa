#pragma once

#include <cstdint>

#include "account/async/ErrorCode.h"

namespace qxguibackend
{
namespace Account
{

// What the login and the partner-list load report about one account login,
// from the request until the partner list is shown. A measurement runs from
// LoginRequested to the first of PartnerListDisplayed, LoginFailed or Report;
// every recording call outside it is ignored, so callers never need to know
// whether one is running. Any thread may call any operation.
class ILoginStatistics
{
public:
    // The kinds of partner-list items that are counted separately; the item
    // type arguments take one of these.
    static constexpr std::uint32_t ItemGroups = 0;
    static constexpr std::uint32_t ItemComputers = 1;
    static constexpr std::uint32_t ItemContacts = 2;

    virtual ~ILoginStatistics() = default;

    // Drops any running measurement and records whether this login uses a
    // stored login token.
    virtual void Reset(bool loginTokenAvailable) = 0;
    virtual void LoginRequested() = 0;
    // Ends the measurement and sends it.
    virtual void PartnerListDisplayed(bool completeUpdateTriggered) = 0;
    virtual void AddRequestedItems(std::uint32_t itemType, std::int32_t count) = 0;
    virtual void SetItemCount(std::uint32_t itemType, std::int32_t count) = 0;
    virtual void SetStoredItems(std::uint32_t itemType, std::int32_t count) = 0;
    virtual void SyncStarted() = 0;
    virtual void SyncFinished() = 0;
    virtual void AddFetchedDataSize(std::uint32_t itemType, std::uint64_t bytes) = 0;
    virtual void AddRoundTrip(std::uint32_t itemType) = 0;
    virtual void AddRetry(std::uint32_t itemType) = 0;
    virtual void AddOnlineComputersSize(std::uint64_t bytes) = 0;
    virtual void AddOnlineContactsSize(std::uint64_t bytes) = 0;
    // Replaces the total that the report would otherwise add up itself.
    virtual void SetTransferredDataSize(std::uint64_t bytes) = 0;
    // Ends the measurement with the error that stopped the login and sends it.
    virtual void LoginFailed(const ErrorCode& error) = 0;
    virtual void AddError(const ErrorCode& error) = 0;
    // Ends the measurement and sends what was collected so far.
    virtual void Report() = 0;
};

} // namespace Account
} // namespace qxguibackend
