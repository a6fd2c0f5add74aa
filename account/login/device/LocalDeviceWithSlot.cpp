#include "account/login/device/LocalDevice.h"
#include "account/login/exchange/AccountSlot.h"

namespace qxguibackend
{
namespace Detail
{

// Apart from the device itself, so that a program that brings its own slots
// does not link the login.
std::shared_ptr<LocalDevice> LocalDevice::Create(std::shared_ptr<qxhelper::ISettings> settings,
                                                 std::shared_ptr<qxshared::IKeepAliveLink> link)
{
    return Create(std::move(settings), std::move(link),
                  [](const std::shared_ptr<ILocalDevice>& device) { return std::make_shared<AccountSlot>(device); });
}

} // namespace Detail
} // namespace qxguibackend
