// Placeholder until the command is built.
#include "partnerlist/commands/manageddevice/ManagedDeviceErrors.h"

namespace qxpartnerlist
{
namespace Detail
{

qxguibackend::ErrorCode ToErrorCode(const boost::system::error_code& error)
{
    return qxguibackend::ErrorCode(error.value(), qxguibackend::ErrorCode::CategoryBackend);
}

} // namespace Detail
} // namespace qxpartnerlist
