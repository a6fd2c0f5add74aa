/*
 * Supplies a factory that ignores its arguments and returns an empty pointer, so callers must test
 * the result.
 */
#include <memory>

#include "account/login/ISsoLoginManager.h"

namespace qxguibackend
{
namespace Detail
{

SsoLoginManagerFactory GetDefaultSsoLoginManagerFactory()
{
    return [](const std::shared_ptr<qxencrypt::ISecureNetwork>&, std::uint32_t) {
        return std::shared_ptr<ISsoLoginManager>();
    };
}

} // namespace Detail
} // namespace qxguibackend
