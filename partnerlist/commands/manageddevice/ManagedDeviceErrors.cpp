#include "partnerlist/commands/manageddevice/ManagedDeviceErrors.h"

#include "foundation/text/TextConversion.h"

namespace qxpartnerlist
{
namespace Detail
{

qxguibackend::ErrorCode ToErrorCode(const boost::system::error_code& error)
{
    // A category name that is no valid UTF-8 comes out empty rather than
    // half-converted; the message is converted leniently, as it is only read.
    std::wstring message = qxstd::TryFromUtf8(error.category().name(), false);
    message += L": ";
    message += qxstd::FromUtf8(error.category().message(error.value()));
    return qxguibackend::ErrorCode(error.value(), qxguibackend::ErrorCode::CategorySystem, std::move(message));
}

} // namespace Detail
} // namespace qxpartnerlist
