/*
 * Passes the error categories of this layer to the foundation one by one; a further category needs
 * its own call here before its codes can be found by name.
 */
#include "crypto/EncryptionErrorCategories.h"

#include "crypto/AsyncMessagingErrorCategory.h"
#include "crypto/SecureNetworkErrorCode.h"
#include "crypto/SecureNetworkTransportErrorCategory.h"
#include "foundation/commands/ErrorCategories.h"

namespace qxencrypt
{

void RegisterEncryptionErrorCategories()
{
    qxclientbase::RegisterErrorCategory(AsyncMessagingImplementation::GetErrorCategory());
    qxclientbase::RegisterErrorCategory(SecureNetworkErrorCode::GetErrorCategory());
    qxclientbase::RegisterErrorCategory(GetSecureNetworkTransportErrorCategory());
}

} // namespace qxencrypt
