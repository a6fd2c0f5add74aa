#pragma once

#include <string>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <openssl/x509.h>

namespace qxcertificate
{

// A certificate with its keys as PEM texts and its validity as UTC times,
// and the OpenSSL objects that they were parsed from or made into.
// Immutable once made; shared between its holders.
class ICertificate
{
public:
    virtual const std::string& GetCommonName() const = 0;
    virtual const std::string& GetCertificate() const = 0;
    virtual const std::string& GetPrivateKey() const = 0;
    virtual const std::string& GetPublicKey() const = 0;
    virtual const std::vector<std::string>& GetListA() const = 0;
    virtual const std::vector<std::string>& GetListB() const = 0;
    virtual boost::posix_time::ptime GetNotBefore() const = 0;
    virtual boost::posix_time::ptime GetNotAfter() const = 0;
    // True while the current UTC second lies within [notBefore, notAfter].
    virtual bool IsValid() const = 0;
    // Calendar days from today (UTC) to the day of notAfter; a special value
    // when either date is not a real date.
    virtual boost::gregorian::date_duration GetRemainingDays() const = 0;
    // The certificate and its private key as objects, parsed once where their
    // texts came in, so that no layer behind reads the texts again. Null for
    // a certificate made of texts alone; the key is null for a certificate
    // without one. They live as long as this certificate.
    virtual X509* GetParsedCertificate() const = 0;
    virtual EVP_PKEY* GetParsedPrivateKey() const = 0;
    virtual ~ICertificate() = default;
};

} // namespace qxcertificate
