/*
 * Tests the in-memory value types for certificates, certificate requests and certificate options,
 * without starting the keysmith program. Certificates are built by Certificate::Factory, which
 * takes both validity times as text and returns a null pointer when it refuses a value. The
 * validity tests build theirs through Make and compare either fixed times or times placed around
 * the current UTC clock. The request and options tests only check that values come back as they
 * were given.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "certtool/Certificate.h"
#include "certtool/CertificateOptions.h"
#include "certtool/CertificateRequest.h"

namespace qxcertificate
{
namespace
{

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

// A refusal by the factory stays visible here, because dynamic_pointer_cast turns a null pointer
// into a null pointer.
std::shared_ptr<Certificate> Make(const std::string& notBefore, const std::string& notAfter)
{
    return std::dynamic_pointer_cast<Certificate>(
        Certificate::Factory("cn", "PEM", "", "", notBefore, notAfter));
}

TEST(KeysmithCertificateFactory, KeepsValuesAndAllowsEmptyKeys)
{
    const auto certificate = Certificate::Factory("cn", "PEM", "", "", "2024-01-01 00:00:00.000",
                                                  "2025-01-01 00:00:00.000");
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certificate->GetCommonName(), "cn");
    EXPECT_EQ(certificate->GetCertificate(), "PEM");
    // Empty keys are accepted and come back empty, whereas an empty common name or certificate is
    // refused in the next test.
    EXPECT_TRUE(certificate->GetPrivateKey().empty());
    EXPECT_TRUE(certificate->GetPublicKey().empty());
    EXPECT_TRUE(certificate->GetListA().empty());
    EXPECT_TRUE(certificate->GetListB().empty());
    // The factory's text has a fraction and this one has none. Both parse to the same ptime, so
    // the comparison is by time and not by spelling.
    EXPECT_EQ(certificate->GetNotBefore(), time_from_string("2024-01-01 00:00:00"));
    EXPECT_EQ(certificate->GetNotAfter(), time_from_string("2025-01-01 00:00:00"));
}

TEST(KeysmithCertificateFactory, RefusesMissingOrBadValues)
{
    struct Case
    {
        const char* name;
        const char* commonName;
        const char* pem;
        const char* notBefore;
        const char* notAfter;
    };
    // Each row spoils exactly one value and leaves the others usable, so a refusal can only come
    // from the value that the row names.
    const Case cases[] = {
        {"empty common name", "", "PEM", "2024-01-01 00:00:00.000", "2025-01-01 00:00:00.000"},
        {"empty certificate", "cn", "", "2024-01-01 00:00:00.000", "2025-01-01 00:00:00.000"},
        {"empty notBefore", "cn", "PEM", "", "2025-01-01 00:00:00.000"},
        {"empty notAfter", "cn", "PEM", "2024-01-01 00:00:00.000", ""},
        {"month 13", "cn", "PEM", "2024-01-01 00:00:00.000", "2025-13-01 00:00:00.000"},
        {"year 0 (unknown time type)", "cn", "PEM", "0000-01-01 00:00:00.000",
         "2025-01-01 00:00:00.000"},
        {"not a time", "cn", "PEM", "yesterday", "2025-01-01 00:00:00.000"},
    };
    // Both keys are filled here, so that no row can be refused on their account.
    for (const auto& c : cases)
        EXPECT_FALSE(Certificate::Factory(c.commonName, c.pem, "k", "p", c.notBefore, c.notAfter))
            << c.name;
}

TEST(KeysmithCertificateValidity, BoundsAreInclusive)
{
    const auto certificate = Make("2030-06-01 12:00:00.000", "2031-06-01 12:00:00.000");
    ASSERT_TRUE(certificate);
    const ptime start = time_from_string("2030-06-01 12:00:00");
    const ptime end = time_from_string("2031-06-01 12:00:00");
    // One second outside each bound must fail while the bound itself passes: 11:59:59 is too
    // early, 12:00:00 is valid on both days, and 12:00:01 on the last day is too late.
    EXPECT_FALSE(certificate->IsValidAt(start - seconds(1)));
    EXPECT_TRUE(certificate->IsValidAt(start));
    EXPECT_TRUE(certificate->IsValidAt(end));
    EXPECT_FALSE(certificate->IsValidAt(end + seconds(1)));
}

TEST(KeysmithCertificateValidity, IsValidUsesTheClock)
{
    // second_clock has whole seconds, so the text made from it carries no fraction and keeps its
    // fixed length.
    const auto now = boost::posix_time::second_clock::universal_time();
    const auto text = [](const ptime& t) { return boost::posix_time::to_iso_extended_string(t); };
    // to_iso_extended_string gives "YYYY-MM-DDTHH:MM:SS"; the factory wants a blank.
    auto blank = [&](const ptime& t) {
        std::string s = text(t);
        // The date "YYYY-MM-DD" fills indexes 0 to 9, which puts the "T" at index 10.
        s[10] = ' ';
        return s;
    };
    // The minute on either side keeps a slow run from crossing a bound between reading the clock
    // and calling IsValid.
    EXPECT_TRUE(Make(blank(now - seconds(60)), blank(now + seconds(60)))->IsValid());
    EXPECT_FALSE(Make(blank(now + seconds(60)), blank(now + seconds(120)))->IsValid());
    EXPECT_FALSE(Make(blank(now - seconds(120)), blank(now - seconds(60)))->IsValid());
}

TEST(KeysmithCertificateValidity, RemainingDaysCountCalendarDays)
{
    using boost::gregorian::date;
    // The end lies one second after midnight to show that only dates count: from 2 June the result
    // is 0 although a second of validity is left.
    const auto certificate = Make("2030-01-01 00:00:00.000", "2030-06-02 00:00:01.000");
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certificate->GetRemainingDaysFrom(date(2030, 6, 1)).days(), 1);
    EXPECT_EQ(certificate->GetRemainingDaysFrom(date(2030, 6, 2)).days(), 0);
    // After the last day the count goes negative instead of stopping at 0.
    EXPECT_EQ(certificate->GetRemainingDaysFrom(date(2030, 6, 3)).days(), -1);
    // No 29 February lies between 2 June 2029 and 2 June 2030, hence 365.
    EXPECT_EQ(certificate->GetRemainingDaysFrom(date(2029, 6, 2)).days(), 365);

    // The day is taken in UTC like the certificate's times; a local date could differ by one near
    // midnight.
    const auto tomorrow = boost::gregorian::day_clock::universal_day() + boost::gregorian::days(1);
    const auto expiresTomorrow =
        Make("2020-01-01 00:00:00.000", boost::gregorian::to_iso_extended_string(tomorrow) +
                                            " 00:00:01.000");
    EXPECT_EQ(expiresTomorrow->GetRemainingDays().days(), 1);
}

TEST(KeysmithCertificateRequestValue, KeepsItsTexts)
{
    // Four different texts, so that two swapped constructor arguments would show.
    const CertificateRequest request("cn", "org", "req", "key");
    EXPECT_EQ(request.GetCommonName(), "cn");
    EXPECT_EQ(request.GetOrganisation(), "org");
    EXPECT_EQ(request.GetRequest(), "req");
    EXPECT_EQ(request.GetPrivateKey(), "key");
}

TEST(KeysmithCertificateOptionsValue, ListsKeepOrderAndStaySeparate)
{
    CertificateOptions options;
    options.AddDnsName("a");
    options.AddDnsName("b");
    EXPECT_EQ(options.GetDnsNames(), (std::vector<std::string>{"a", "b"}));
    // Still empty after two DNS names were added: a name must not end up among the key usages.
    EXPECT_TRUE(options.GetKeyUsages().empty());
    options.AddKeyUsage("digitalSignature");
    EXPECT_EQ(options.GetKeyUsages(), (std::vector<std::string>{"digitalSignature"}));
}

} // namespace
} // namespace qxcertificate
