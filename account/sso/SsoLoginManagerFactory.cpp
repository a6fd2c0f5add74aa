/*
 * Hands out SsoLoginManager::Factory as the default factory; no manager is made until it is
 * called.
 */
#include "account/login/ISsoLoginManager.h"
#include "account/sso/SsoLoginManager.h"

namespace qxguibackend
{
namespace Detail
{

SsoLoginManagerFactory GetDefaultSsoLoginManagerFactory() { return &SsoLoginManager::Factory; }

} // namespace Detail
} // namespace qxguibackend
