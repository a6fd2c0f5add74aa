#include "crypto/SecureNetworkTransportErrorCategory.h"

namespace qxencrypt
{

const char* SecureNetworkTransportErrorCategory::name() const noexcept
{
    return "SecureNetworkTransport";
}

std::string SecureNetworkTransportErrorCategory::message(int value) const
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

const boost::system::error_category& GetSecureNetworkTransportErrorCategory()
{
    static const SecureNetworkTransportErrorCategory instance;
    return instance;
}

boost::system::error_code MakeSecureNetworkTransportErrorCode(int value)
{
    return boost::system::error_code(value, GetSecureNetworkTransportErrorCategory());
}

} // namespace qxencrypt
