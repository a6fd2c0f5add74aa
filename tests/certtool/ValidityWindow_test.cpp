/*
 * Checks how a certificate's validity period is worked out from texts and the clock, mostly by
 * running tables of cases through ChooseValidityWindow, AddYears and ReadIsoTime.
 * ChooseValidityWindow takes two optional texts, returns whether they give a usable window, and
 * reports through its window and error arguments. Cases that depend on the present are built from
 * one reading of the UTC clock, so the tests do not go stale as time passes. One test runs the
 * command-line program instead, to see a refused window end the run before the store is touched.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KeysmithRunner.h"
#include "certtool/ValidityWindow.h"

namespace qxcertificate
{
namespace
{

using boost::posix_time::time_from_string;

// The day is kept where the target year has it and otherwise falls back to the month's last: 29
// February 2024 plus 10 years is 28 February 2034, plus 4 years it stays the 29th. Fractions of a
// second are dropped, so 08:30:12.250 becomes 08:30:12.
TEST(KeysmithValidityWindow, AddYearsKeepsTheMomentWithoutFraction)
{
    struct Case
    {
        const char* time;
        int years;
        const char* expected;
    };
    const Case cases[] = {
        {"2024-05-17 08:30:12.250", 10, "2034-05-17 08:30:12"},
        {"2024-02-29 23:59:59", 10, "2034-02-28 23:59:59"},
        {"2024-02-29 00:00:00", 4, "2028-02-29 00:00:00"},
        {"2030-12-31 00:00:00", 1, "2031-12-31 00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddYears(c.years, time_from_string(c.time)), time_from_string(c.expected))
            << c.time;
}

TEST(KeysmithValidityWindow, BothTextsAreConverted)
{
    struct Case
    {
        const char* start;
        const char* end;
        const char* expectedStart;
        const char* expectedEnd;
    };
    // Month names, slashes, dots and dashes are all read. A seventh fraction digit is cut, not
    // rounded: .1234567 gives .123456, where rounding would give .123457. The hour 24 carries into
    // the next day, so 2040-01-01 24-00-00 is midnight on 2 January.
    const Case cases[] = {
        {"2020-Jan-01 10:00:00", "2040/01/01 10.00.01", "2020-01-01 10:00:00", "2040-01-01 10:00:01"},
        {"2020-01-01 00:00:00.1234567", "2040-01-01 24-00-00", "2020-01-01 00:00:00.123456", "2040-01-02 00:00:00"},
        {"2020-12-31 23-59-59.000", "2041-01-01 00:00:00", "2020-12-31 23:59:59", "2041-01-01 00:00:00"},
    };
    for (const auto& c : cases)
    {
        ValidityWindow window;
        std::string error;
        // Asserted rather than expected, because after a refusal there is no window worth
        // comparing.
        ASSERT_TRUE(ChooseValidityWindow(std::string(c.start), std::string(c.end), window, error))
            << c.start << ": " << error;
        EXPECT_EQ(window.start, time_from_string(c.expectedStart)) << c.start;
        EXPECT_EQ(window.end, time_from_string(c.expectedEnd)) << c.end;
    }
}

TEST(KeysmithValidityWindow, RefusedTextsSayWhy)
{
    struct Case
    {
        const char* start;
        const char* end;
        const char* error;
    };
    // Equal times are refused too, so a window cannot be empty. The order of the two times is
    // judged before either is held against the clock, otherwise the 2031 to 2030 case would report
    // a time in the future or past instead. In the last case 29 hours carry 9999-12-31 into the
    // year 10000, beyond the library's range.
    const Case cases[] = {
        {"2030-02-30 00-00-00.000", "2031-01-01 00:00:00", "Day of month is not valid for year"},
        {"2030-01-01 00:00:00", "2031-13-01 00:00:00", "Month number is out of range 1..12"},
        {"2030-01-01 00:00:00", "2030-01-01 00:00:00", "end time must be later"},
        {"2031-01-01 00:00:00", "2030-01-01 00:00:00", "end time must be later"},
        // Texts the library's number reading would overflow an int on; none
        // is a time, and each is told as one not in the form.
        {")20300-06-01 00:00:00", "2040-01-01 00:00:00",
         "the start time \")20300-06-01 00:00:00\" is not in the form YYYY-mm-DD HH-MM-SS.MSS"},
        {"2030-01-01 00:00:00", "2040-01-01 -00:00.1+34156",
         "the end time \"2040-01-01 -00:00.1+34156\" is not in the form"},
        {"2030-01-01 00:00:00", "2040-01-01 00:00:00\xea",
         "the end time \"2040-01-01 00:00:00\\xea\" is not in the form"},
        {"2030-01-01 00:00:00", "9999-12-31 29", "Year is out of valid range: 1400..9999"},
    };
    for (const auto& c : cases)
    {
        ValidityWindow window;
        std::string error;
        EXPECT_FALSE(ChooseValidityWindow(std::string(c.start), std::string(c.end), window, error));
        // Only a part of the message is compared, since the table holds fragments. The byte 0xea
        // must show up in it as the four characters \xea, not raw.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // A date without a time of day is refused as well; here the wording is left open.
    ValidityWindow window;
    std::string error;
    EXPECT_FALSE(ChooseValidityWindow(std::string("2030-01-01"), std::string("2031-01-01 00:00:00"),
                                      window, error));
    EXPECT_FALSE(error.empty());
}

// Certificates that have already expired when they are made are never meant.
TEST(KeysmithValidityWindow, EndMustLieInTheFuture)
{
    using boost::posix_time::hours;
    using boost::posix_time::to_simple_string;
    const auto now = boost::posix_time::second_clock::universal_time();
    struct Case
    {
        std::string start;
        std::string end;
        bool accepted;
    };
    // The end must be strictly later than the clock: an end equal to now is refused, as the clock
    // can only have reached or passed it by the time of the call.
    const Case cases[] = {
        {"2000-01-01 00-00-00.000", "2001-01-01 00-00-00.000", false},
        {to_simple_string(now - hours(48)), to_simple_string(now - hours(1)), false},
        {to_simple_string(now - hours(48)), to_simple_string(now), false},
        // A window that began in the past is fine as long as it ends ahead.
        {to_simple_string(now - hours(48)), to_simple_string(now + hours(1)), true},
    };
    for (const auto& c : cases)
    {
        ValidityWindow window;
        std::string error;
        EXPECT_EQ(ChooseValidityWindow(c.start, c.end, window, error), c.accepted) << c.end;
        if (!c.accepted)
        {
            // The text is quoted as it was given, not as it was converted, so the whole message
            // can be compared.
            EXPECT_EQ(error, "the end time \"" + c.end + "\" is not in the future");
        }
    }
}

// The store's certificates replace the ones in use, so a window that has not
// begun leaves the broker and the agent without a valid one until it does;
// a few minutes ahead are the clocks' difference.
TEST(KeysmithValidityWindow, StartMayLieAtMostFiveMinutesAhead)
{
    using boost::posix_time::minutes;
    using boost::posix_time::seconds;
    using boost::posix_time::to_simple_string;
    const auto now = boost::posix_time::second_clock::universal_time();
    // Later than each start below, so that the start alone decides the outcome.
    const std::string end = "2050-01-01 00:00:00";
    struct Case
    {
        std::string start;
        bool accepted;
    };
    // Four minutes and five and a half minutes bracket the limit. The refusal at five and a half
    // holds only if less than 30 seconds pass between reading the clock above and the call.
    const Case cases[] = {
        {to_simple_string(now), true},
        {to_simple_string(now + minutes(4)), true},
        // Half a minute past the margin: the clock moves on meanwhile.
        {to_simple_string(now + minutes(5) + seconds(30)), false},
        {to_simple_string(now + minutes(60)), false},
        {"2040-01-01 00:00:00", false},
    };
    for (const auto& c : cases)
    {
        ValidityWindow window;
        std::string error;
        EXPECT_EQ(ChooseValidityWindow(c.start, end, window, error), c.accepted) << c.start;
        if (!c.accepted)
        {
            EXPECT_EQ(error, "the start time \"" + c.start +
                                 "\" lies in the future (UTC); the broker and the agent would have no valid "
                                 "certificate until then");
        }
    }
}

TEST(KeysmithValidityWindow, PastEndStopsBeforeTheStore)
{
    const certtest::TempDir store;
    const auto result = certtest::Keysmith(store.Path(), "--createAllCertificates --start '2000-01-01 00-00-00.000' "
                                                         "--end '2001-01-01 00-00-00.000'");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "Definition of the start and end time causes and problem\n"
                          "The end time \"2001-01-01 00-00-00.000\" is not in the future\n");
    EXPECT_EQ(result.out, "");
    // Listing with -A would show hidden files too, so the refused run has left nothing behind in
    // the store directory.
    EXPECT_EQ(certtest::Shell("ls -A " + certtest::Quote(store.Path())).out, "");
}

TEST(KeysmithValidityWindow, DefaultIsNowForTenYears)
{
    // The start comes from the clock during the call, so it must lie between the readings before
    // and after it. All three are whole seconds and may be equal.
    const auto before = boost::posix_time::second_clock::universal_time();
    ValidityWindow window;
    std::string error;
    // A single given bound is ignored, even when it would not convert.
    ASSERT_TRUE(ChooseValidityWindow(boost::none, std::string("garbage"), window, error));
    const auto after = boost::posix_time::second_clock::universal_time();
    EXPECT_LE(before, window.start);
    EXPECT_LE(window.start, after);
    EXPECT_EQ(window.start.time_of_day().fractional_seconds(), 0);
    EXPECT_EQ(window.end, AddYears(10, window.start));
    // The same with only a start given: it is ignored, so the unreadable text does no harm.
    ASSERT_TRUE(ChooseValidityWindow(std::string("garbage"), boost::none, window, error));
}

// A job's times: the basic ISO form alone, within the years a date has.
TEST(KeysmithValidityWindow, JobTimesAreTheBasicIsoForm)
{
    using boost::posix_time::time_from_string;
    const struct
    {
        const char* text;
        const char* time; // empty: no time
    } cases[] = {
        {"20300101T000000", "2030-01-01 00:00:00"},
        {"20300101T-010000", "2029-12-31 23:00:00"},
        {"20300101T000000.5", "2030-01-01 00:00:00.5"},
        {"2030-01-01T00:00:00", ""},
        {"20300101T0000", ""},
        {"not-a-date-time", ""},
        {"+infinity", ""},
        {"99991231T290000", ""},
        {"2030\xff" "0101T000000", ""},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        const auto time = ReadIsoTime(c.text);
        // An empty expectation asks for not-a-date-time itself; an infinite value would fail this
        // check.
        if (*c.time)
            EXPECT_EQ(time, time_from_string(c.time)) << c.text;
        else
            EXPECT_TRUE(time.is_not_a_date_time()) << c.text;
    }
}

} // namespace
} // namespace
