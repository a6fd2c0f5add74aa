/*
 * Ties numeric transport failures to one named category and their texts.
 */
#include "crypto/SecureNetworkTransportErrorCategory.h"

#include "foundation/commands/NamedErrorCategory.h"

namespace qxencrypt
{

namespace
{
// Zero has no case of its own, so it reads "unknown error 0".
std::string Message(int value)
{
    switch (value)
    {
    case 1: return "UnknownError in Transport";
    case 2: return "Wrong Packet Type";
    case 3: return "Invalid Data";
    case 4: return "Failed to Send";
    default: return "unknown error " + std::to_string(value);
    }
}
} // namespace

const boost::system::error_category& GetSecureNetworkTransportErrorCategory()
{
    // Error codes keep a pointer to their category, so it has to outlive them; hence a static.
    static const qxclientbase::NamedErrorCategory instance("SecureNetworkTransport", Message);
    return instance;
}

boost::system::error_code MakeSecureNetworkTransportErrorCode(int value)
{
    return boost::system::error_code(value, GetSecureNetworkTransportErrorCategory());
}

} // namespace qxencrypt
