#pragma once

#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "certtool/CertificateOptions.h"

namespace qxcertificate
{
namespace Detail
{

// What every certificate this tool makes (the CA's and those it signs) gets
// the same way: a serial, validity bounds, name entries; and the checks that
// a key belongs to a certificate.
class CertificateFields
{
public:
    // The steps of setting a serial number, each with the text that its
    // caller logs when that step fails.
    struct SerialSteps
    {
        const char* number; // the big number that holds it
        const char* value;  // the random value
        const char* set;    // the value in the certificate
    };

    // A random positive 159-bit serial, so that no two certificates of one
    // issuer share one. False after logging where + the failed step.
    static bool SetRandomSerial(X509* certificate, const std::string& where, const SerialSteps& steps);

    // "YYYYMMDDHHMMSSZ" of a UTC time, without its fraction of a second (RFC
    // 5280 forbids fractions in certificate times); a time that is no date
    // gives a text that no bound takes.
    static std::string Asn1TimeText(const boost::posix_time::ptime& time);

    // Sets a validity bound; false for a time that is no date or that a
    // certificate cannot hold. RFC 5280 wants UTCTime up to 2049; the setter
    // normalises to that form.
    static bool SetTime(ASN1_TIME* target, const boost::posix_time::ptime& time);

    // A window whose end is not after its start gives a certificate that is
    // never valid: false after saying so.
    static bool EndsAfterStart(X509* certificate);

    // Appends field = value to the name. Names are UTF-8 text: a common name
    // such as "Gerät-7" stays that, in the certificate and as the user name
    // a broker takes from it.
    static bool AddNameEntry(X509_NAME* name, const char* field, const std::string& value);

    // Whether key is the private key of the certificate's public key.
    static bool KeyBelongsTo(X509* certificate, EVP_PKEY* key);

    // The options' key usages as one keyUsage text ("a,b,c"); empty for none.
    static std::string JoinKeyUsages(const CertificateOptions& options);
};

} // namespace Detail
} // namespace qxcertificate
