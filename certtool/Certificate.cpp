/*
 * Builds certificate objects from texts and answers whether they are in force and for how many
 * days more. Factory turns the two time texts into time values before it constructs anything, so a
 * failed parse leaves no half-made object. The validity questions then work on those stored times
 * alone, without looking into the parsed certificate. The methods that read the clock pass the
 * current UTC moment to variants that take it as an argument, where the comparison is made.
 */
#include "certtool/Certificate.h"

#include <exception>
#include <utility>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"

namespace qxcertificate
{

std::shared_ptr<ICertificate> Certificate::Factory(const std::string& commonName,
                                                   const std::string& certificate,
                                                   const std::string& privateKey,
                                                   const std::string& publicKey,
                                                   const std::string& notBefore,
                                                   const std::string& notAfter,
                                                   Detail::X509Ptr parsedCertificate,
                                                   Detail::EvpPkeyPtr parsedPrivateKey)
{
    // The two keys are not tested here, so a certificate can be held without its private key.
    if (commonName.empty() || certificate.empty() || notBefore.empty() || notAfter.empty())
        return {};
    try
    {
        const auto start = boost::posix_time::time_from_string(notBefore);
        const auto end = boost::posix_time::time_from_string(notAfter);
        return std::make_shared<Certificate>(commonName, certificate, privateKey, publicKey, start, end,
                                             std::move(parsedCertificate), std::move(parsedPrivateKey));
    }
    catch (const std::exception&)
    {
        // Checked first so that the message is not formatted when the level is set above errors.
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
        {
            qxhelper::LogFormat(
                boost::wformat(L"qxsandovar::Certificate::Factory: problem parsing the provided "
                               L"certificate time %1% or %2%")
                    % qxstd::FromUtf8(notBefore) % qxstd::FromUtf8(notAfter),
                qxhelper::LogLevelError);
        }
        return {};
    }
}

// Stores what it is given without checks; the tests for empty texts and bad times are in Factory.
Certificate::Certificate(std::string commonName, std::string certificate, std::string privateKey,
                         std::string publicKey, boost::posix_time::ptime notBefore,
                         boost::posix_time::ptime notAfter, Detail::X509Ptr parsedCertificate,
                         Detail::EvpPkeyPtr parsedPrivateKey)
    : m_commonName(std::move(commonName))
    , m_certificate(std::move(certificate))
    , m_privateKey(std::move(privateKey))
    , m_publicKey(std::move(publicKey))
    , m_notBefore(notBefore)
    , m_notAfter(notAfter)
    , m_parsedCertificate(std::move(parsedCertificate))
    , m_parsedPrivateKey(std::move(parsedPrivateKey))
{
}

bool Certificate::IsValid() const
{
    // The clock is cut to whole seconds: at 12:00:00.9 it gives 12:00:00, so a certificate that
    // ends at 12:00:00 still counts as valid.
    return IsValidAt(boost::posix_time::second_clock::universal_time());
}

bool Certificate::IsValidAt(const boost::posix_time::ptime& now) const
{
    // Both bounds are inclusive.
    return m_notBefore <= now && now <= m_notAfter;
}

boost::gregorian::date_duration Certificate::GetRemainingDays() const
{
    return GetRemainingDaysFrom(boost::gregorian::day_clock::universal_day());
}

// Counts calendar days and ignores the time of day. With an end of 10 March 23:59, 10 March gives
// 0, 9 March gives 1 and 11 March gives -1.
boost::gregorian::date_duration
Certificate::GetRemainingDaysFrom(const boost::gregorian::date& today) const
{
    // Date arithmetic of the library yields the special values itself when
    // notAfter is not-a-date-time or an infinity.
    return m_notAfter.date() - today;
}

} // namespace qxcertificate
