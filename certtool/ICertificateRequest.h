#pragma once

#include <string>

#include <openssl/x509.h>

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
    // The request and its private key as objects, parsed or made once (null
    // for a request made of texts alone; the key null as its text is empty).
    virtual X509_REQ* GetParsedRequest() const = 0;
    virtual EVP_PKEY* GetParsedPrivateKey() const = 0;
    virtual ~ICertificateRequest() = default;
};

} // namespace qxcertificate
