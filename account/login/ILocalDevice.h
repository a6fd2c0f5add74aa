#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/signals2/connection.hpp>

namespace qxguibackend
{
namespace Detail
{

class IAccountSlot;

// This machine as the device service sees it: whether the link to the service
// is up, the device id the service gave this machine for the current session,
// the two capability words, and the one slot in which an account can log in.
// It also tells the service's configuration hub which account and company are
// logged in.
class ILocalDevice
{
public:
    using ChangedHandler = std::function<void()>;

    // Runs, without arguments, whenever the keep-alive flag or the device id
    // may have changed; handlers re-read with the getters.
    virtual boost::signals2::connection ConnectChanged(ChangedHandler handler) = 0;
    // The link is up and the device has an id.
    virtual bool GetKeepAliveFlag() const = 0;
    // 0 = none.
    virtual std::uint32_t GetDeviceId() const = 0;
    virtual std::uint32_t GetCapabilityFlags() const = 0;
    virtual std::uint32_t GetExtendedCapabilityFlags() const = 0;
    // Tells the service that an account logged in (Control 23, flag 17 = on).
    virtual void SendFlagNotification17() = 0;
    virtual void SetAccount(std::uint32_t accountId, std::uint32_t companyId) = 0;
    virtual void ResetAccount() = 0;
    // Empty while the link is down or while the slot handed out last still
    // lives: one login per device at a time.
    virtual std::shared_ptr<IAccountSlot> CreateAccountSlot() = 0;
    virtual ~ILocalDevice() = default;
};

} // namespace Detail
} // namespace qxguibackend
