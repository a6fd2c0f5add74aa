/*
 * Passes on the online flag, the device id and the change signal of the local device, and answers
 * offline, 0 and an empty connection when it holds no device.
 */
#include "account/login/machine/KeepAliveSource.h"

#include <utility>

#include "account/login/ILocalDevice.h"

namespace qxguibackend
{
namespace Detail
{

KeepAliveSource::KeepAliveSource(std::shared_ptr<ILocalDevice> device) : m_device(std::move(device)) {}

KeepAliveSource::~KeepAliveSource() = default;

boost::signals2::connection KeepAliveSource::ConnectChanged(ChangedHandler handler)
{
    // An empty connection counts as disconnected, and disconnecting it does nothing.
    if (!m_device)
        return {};
    return m_device->ConnectChanged(std::move(handler));
}

bool KeepAliveSource::IsOnline() const { return m_device && m_device->GetKeepAliveFlag(); }

std::uint32_t KeepAliveSource::GetDeviceId() const { return m_device ? m_device->GetDeviceId() : 0; }

} // namespace Detail
} // namespace qxguibackend
