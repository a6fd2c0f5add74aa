#pragma once

#include <string>

namespace qxcertificate
{

// A PKCS #10 signing request as PEM text, with the private key that belongs
// to it when this program made the key (empty for a request read from
// elsewhere).
class ICertificateRequest
{
public:
    virtual const std::string& GetCommonName() const = 0;
    virtual const std::string& GetOrganisation() const = 0;
    virtual const std::string& GetPrivateKey() const = 0;
    virtual const std::string& GetRequest() const = 0;
    virtual ~ICertificateRequest() = default;
};

} // namespace qxcertificate
