#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace qxencrypt
{
namespace SecureNetworkErrorCode
{

// Results of secure-network operations. The values cross process borders
// together with the category name "SecureNetwork", so they never change.
enum Value : int
{
    Success = 0,
    WrongData = 1,
    InvalidParameters = 2,
    CouldNotConnect = 3,
    InvalidResponse = 4,
    ConnectionError = 5,
    ConnectionReset = 6,
    ConnectionNotFound = 7,
    Timeout = 8,
    AuthenticationFailed = 9,
    ProviderError = 11,
    InternalError = 12,
    Shutdown = 13,
    RevokedCertificate = 14,
    UnknownCertificate = 15,
    CertificateExpired = 16,
    CaMismatch = 17,
    InvalidRequest = 18,
};

// The one instance of the category, known across processes as "SecureNetwork".
const boost::system::error_category& GetErrorCategory();

boost::system::error_code make_error_code(int value);

} // namespace SecureNetworkErrorCode
} // namespace qxencrypt
