#pragma once

#include <string>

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
    // Empty when the certificate (PEM) was issued by the CA (PEM); else the
    // reason, phrased to follow "The certificate <path> is not re-issued: ",
    // such as "its issuer is "CN = other", not this device's certificate
    // authority".
    static std::string Refusal(const std::string& certificatePem, const std::string& caPem);
};

} // namespace Detail
} // namespace qxcertificate
