#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace qxencrypt
{

// Failures of the transport under the secure network, known across processes
// by the name "SecureNetworkTransport".
class SecureNetworkTransportErrorCategory : public boost::system::error_category
{
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

// The one instance of the category.
const boost::system::error_category& GetSecureNetworkTransportErrorCategory();

boost::system::error_code MakeSecureNetworkTransportErrorCode(int value);

} // namespace qxencrypt
