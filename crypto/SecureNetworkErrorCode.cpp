/*
 * Connects the numeric network error codes to boost::system. make_error_code pairs a number with
 * the one category object, and that category calls Message when the text is asked for.
 */
#include "crypto/SecureNetworkErrorCode.h"

#include "foundation/commands/NamedErrorCategory.h"

namespace qxencrypt
{
namespace SecureNetworkErrorCode
{

namespace
{
std::string Message(int value)
{
    switch (value)
    {
    case Success: return "Success";
    case WrongData: return "Wrong data";
    case InvalidParameters: return "Invalid parameters";
    case CouldNotConnect: return "Could not connect";
    case InvalidResponse: return "Invalid response";
    case ConnectionError: return "Connection error";
    case ConnectionReset: return "Connection reset";
    case ConnectionNotFound: return "Connection not found";
    case Timeout: return "Timeout";
    case AuthenticationFailed: return "Authentication failed";
    case ProviderError: return "Provider error";
    case InternalError: return "Internal error";
    case Shutdown: return "Shutdown";
    case RevokedCertificate: return "Revoked certificate";
    // Peers and scripts match this text, misspelling included.
    case UnknownCertificate: return "Unkown certificate";
    case CertificateExpired: return "Certificate expired";
    case CaMismatch: return "CA mismatch";
    case InvalidRequest: return "Invalid request";
    // Numbers outside the list are accepted and stay visible in the text, so an unexpected code
    // can still be identified.
    default: return "unknown error " + std::to_string(value);
    }
}
} // namespace

// Must return the same object each time: Boost tells categories without an id apart by address, so
// with a second instance equal numbers would compare as different errors.
const boost::system::error_category& GetErrorCategory()
{
    static const qxclientbase::NamedErrorCategory instance("SecureNetwork", Message);
    return instance;
}

boost::system::error_code make_error_code(int value)
{
    return boost::system::error_code(value, GetErrorCategory());
}

} // namespace SecureNetworkErrorCode
} // namespace qxencrypt
