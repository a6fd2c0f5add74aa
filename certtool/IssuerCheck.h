#pragma once

#include <string>

#include <openssl/x509.h>

namespace qxcertificate
{
namespace Detail
{

// Whether a certificate is one that this device's CA issued: its issuer is
// the CA's subject and its signature verifies under the CA's key. A CA
// renewal keeps both, so certificates issued before it still qualify. Every
// device's CA has the same subject, so the signature is what tells this
// device's certificates from another's.
class IssuerCheck
{
public:
    // Empty when the certificate was issued by the CA; else the
    // reason, phrased to follow "The certificate <path> is not re-issued: ",
    // such as "its issuer is "CN = other", not this device's certificate
    // authority".
    static std::string Refusal(X509* certificate, X509* ca);
};

} // namespace Detail
} // namespace qxcertificate
