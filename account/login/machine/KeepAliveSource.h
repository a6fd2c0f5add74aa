#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/signals2/connection.hpp>

namespace qxguibackend
{
namespace Detail
{

class ILocalDevice;

// What the login machinery needs to know of the device's link: whether the
// device is online and under which device id, and a signal on every change.
// The account hands one out over its local device; tests derive from it to
// drive the online state by hand.
class KeepAliveSource
{
public:
    using ChangedHandler = std::function<void()>;

    explicit KeepAliveSource(std::shared_ptr<ILocalDevice> device);
    virtual ~KeepAliveSource();
    KeepAliveSource(const KeepAliveSource&) = delete;
    KeepAliveSource& operator=(const KeepAliveSource&) = delete;

    virtual boost::signals2::connection ConnectChanged(ChangedHandler handler);
    virtual bool IsOnline() const;
    // 0 when unknown.
    virtual std::uint32_t GetDeviceId() const;

protected:
    KeepAliveSource() = default;

private:
    std::shared_ptr<ILocalDevice> m_device;
};

} // namespace Detail
} // namespace qxguibackend
