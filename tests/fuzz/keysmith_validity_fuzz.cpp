// Reads arbitrary bytes as the validity texts keysmith takes: the --start and
// --end of the store tasks (a first and a second line; a missing second line
// gives a lone bound) and, from the third line, two job times
// (YYYYMMDDTHHMMSS) that stand for the CA's validity. No text may end the run abnormally, and every window that is taken is
// one a certificate can carry: a start before its end, an end in the future,
// a time text that the certificate code parses, within the CA once fitted.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/optional.hpp>
#include <openssl/asn1.h>
#include <openssl/err.h>

#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/ValidityWindow.h"

using namespace qxcertificate;

namespace
{
void Check(bool holds)
{
    if (!holds)
        std::abort();
}

// The time in the text form the certificate code hands to OpenSSL parses.
void CheckAsn1Text(const boost::posix_time::ptime& time)
{
    OpenSslCertificateProcessing processing;
    ASN1_TIME* parsed = ASN1_TIME_new();
    Check(parsed != nullptr);
    Check(ASN1_TIME_set_string_X509(parsed, processing.ConvertTimeToAsn1String(time).c_str()) == 1);
    ASN1_TIME_free(parsed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\n');
    const std::size_t second = first == std::string::npos ? std::string::npos : input.find('\n', first + 1);
    const boost::optional<std::string> start = input.substr(0, first);
    boost::optional<std::string> end;
    if (first != std::string::npos)
        end = input.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    const std::string rest = second == std::string::npos ? std::string() : input.substr(second + 1);

    ValidityWindow window;
    std::string error;
    const bool taken = ChooseValidityWindow(start, end, window, error);
    if (!taken)
    {
        Check(!error.empty());
        return 0;
    }
    Check(!window.start.is_special() && !window.end.is_special() && window.start < window.end);
    Check(window.end > boost::posix_time::second_clock::universal_time());
    (void)TimeText(window.start);
    CheckAsn1Text(window.start);
    CheckAsn1Text(window.end);
    if (!end)
        Check(window.end == AddYears(10, window.start));

    // A job's times and a CA's, as the job file and the store give them.
    const std::size_t blank = rest.find(' ');
    const auto caStart = ReadIsoTime(rest.substr(0, blank));
    const auto caEnd = ReadIsoTime(blank == std::string::npos ? std::string() : rest.substr(blank + 1));
    const bool given = static_cast<bool>(end) && !rest.empty() && (rest[0] & 1);
    ValidityWindow fitted = window;
    std::string message;
    switch (FitUnderCa(fitted, given, caStart, caEnd, message))
    {
    case CaBound::Within:
        Check(fitted.end == window.end);
        break;
    case CaBound::Shortened:
        Check(!given && fitted.end == caEnd && !message.empty());
        break;
    case CaBound::PastCaEnd:
        Check(given && window.end > caEnd && !message.empty());
        break;
    case CaBound::BeforeCaStart:
        Check(given && window.start < caStart && !message.empty());
        break;
    }
    ERR_clear_error();
    return 0;
}
