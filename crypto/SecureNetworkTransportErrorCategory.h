#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace qxencrypt
{

// The one instance of the category of failures of the transport under the
// secure network, known across processes by the name "SecureNetworkTransport".
const boost::system::error_category& GetSecureNetworkTransportErrorCategory();

boost::system::error_code MakeSecureNetworkTransportErrorCode(int value);

} // namespace qxencrypt
