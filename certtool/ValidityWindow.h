#pragma once

#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/optional.hpp>

namespace qxcertificate
{

// The one validity (UTC) that the store tasks give every certificate they
// make.
struct ValidityWindow
{
    boost::posix_time::ptime start;
    boost::posix_time::ptime end;
};

// The same month, day and time of day, years later, without the fraction of a
// second. 29 February of a year that has none becomes 28 February.
boost::posix_time::ptime AddYears(int years, const boost::posix_time::ptime& time);

// Both texts given: each converted as "YYYY-mm-DD HH-MM-SS.fff" (the date-time
// library's rules); the end must lie in the future and after the start, and
// the start no more than five minutes ahead of now (the clocks' difference).
// Otherwise now, to the second, for ten years; a single given text is not
// looked at. On failure returns false with the reason in error.
bool ChooseValidityWindow(const boost::optional<std::string>& startText,
                          const boost::optional<std::string>& endText, ValidityWindow& window,
                          std::string& error);

// A job's time, YYYYMMDDTHHMMSS with an optional fraction after one
// separator (the library's ISO-string reading); not a date time for any other
// text (the special values' names among them) and for a time beyond the years
// 1400 to 9999.
boost::posix_time::ptime ReadIsoTime(const std::string& text);

// A certificate that outlives the CA that signs it stops verifying when the
// CA ends; one that starts before the CA would be valid when its CA is not.
enum class CaBound
{
    Within,
    Shortened,     // the default end was moved to the CA's end
    PastCaEnd,     // the given end lies after the CA's end
    BeforeCaStart, // the given start lies before the CA's start
};

// Holds the window against the CA's validity (caStart to caEnd). A start or
// an end the caller gave (given) that lies outside it is refused; the default
// end is moved to the CA's end. message says either, naming both times.
CaBound FitUnderCa(ValidityWindow& window, bool given, const boost::posix_time::ptime& caStart,
                   const boost::posix_time::ptime& caEnd, std::string& message);

// "2036-05-01 12:00:00" (UTC).
std::string TimeText(const boost::posix_time::ptime& time);

} // namespace qxcertificate
