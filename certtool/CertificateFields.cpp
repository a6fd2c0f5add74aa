/*
 * Fills in and checks single fields of an X.509 certificate through OpenSSL, reporting failure as
 * false. Failed OpenSSL steps clear the library's error queue, so that old entries are not taken
 * for errors of a later call. The serial and date order checks write a log line themselves, while
 * the other setters leave that to the caller. Both times must be set before their order is
 * checked.
 */
#include "certtool/CertificateFields.h"

#include <cstdio>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <openssl/bn.h>
#include <openssl/err.h>

#include "certtool/CertificateLog.h"
#include "certtool/OpenSslHandles.h"

namespace qxcertificate
{
namespace Detail
{

bool CertificateFields::SetRandomSerial(X509* certificate, const std::string& where, const SerialSteps& steps)
{
    auto fail = [&where](const char* step) {
        ERR_clear_error();
        CertLog(where + step);
        return false;
    };
    BignumPtr number(BN_new());
    if (!number)
        return fail(steps.number);
    // The draw may give zero, which is no valid serial number, so it is repeated until it does
    // not.
    do
    {
        // 159 bits fill at most 20 bytes with the top bit clear, so the encoding needs no extra
        // sign byte.
        if (BN_rand(number.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1)
            return fail(steps.value);
    } while (BN_is_zero(number.get()));
    // Writes into the serial that the certificate already owns, so the returned pointer must not
    // be freed.
    if (BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) == nullptr)
        return fail(steps.set);
    return true;
}

std::string CertificateFields::Asn1TimeText(const boost::posix_time::ptime& time)
{
    // Special values have no calendar fields to print. Their text, such as not-a-date-timeZ, is
    // refused by the parser in SetTime.
    if (time.is_special())
        return boost::posix_time::to_iso_string(time) + "Z";
    const auto date = time.date();
    const auto day = time.time_of_day();
    char text[96];
    // 4 March 2025 05:06:07 becomes 20250304050607Z; fractions of a second are dropped.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<int>(date.month()), static_cast<int>(date.day()), static_cast<int>(day.hours()),
                  static_cast<int>(day.minutes()), static_cast<int>(day.seconds()));
    return text;
}

bool CertificateFields::SetTime(ASN1_TIME* target, const boost::posix_time::ptime& time)
{
    if (ASN1_TIME_set_string_X509(target, Asn1TimeText(time).c_str()) != 1)
    {
        ERR_clear_error();
        return false;
    }
    return true;
}

bool CertificateFields::EndsAfterStart(X509* certificate)
{
    // Equal times give 0 and a failed comparison gives -2, so both are refused.
    if (ASN1_TIME_compare(X509_get0_notAfter(certificate), X509_get0_notBefore(certificate)) > 0)
        return true;
    CertLog("[Sandovar] OpenSslCertificateProcessing::CreateCertificate The end of validity is not after its start");
    return false;
}

bool CertificateFields::AddNameEntry(X509_NAME* name, const char* field, const std::string& value)
{
    // The -1 and 0 append the entry as a new element, so the order of calls is the order in the
    // name.
    if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) == 1)
        return true;
    ERR_clear_error();
    return false;
}

bool CertificateFields::KeyBelongsTo(X509* certificate, EVP_PKEY* key)
{
    if (certificate && key && X509_check_private_key(certificate, key) == 1)
        return true;
    ERR_clear_error();
    return false;
}

std::string CertificateFields::JoinKeyUsages(const CertificateOptions& options)
{
    std::string text;
    for (const auto& usage : options.GetKeyUsages())
        text += usage + ",";
    // An empty list leaves no trailing comma to remove, and pop_back on an empty string is
    // undefined.
    if (!text.empty())
        text.pop_back();
    return text;
}

} // namespace Detail
} // namespace qxcertificate
