#pragma once

namespace qxencrypt
{

// Hands the three categories of this layer ("SecureNetwork", "AsyncMessaging",
// "SecureNetworkTransport") to the lookup by name of the foundation, which
// cannot depend on this library. Call once at program start, before any
// error code arrives by name; calling again does no harm.
void RegisterEncryptionErrorCategories();

} // namespace qxencrypt
