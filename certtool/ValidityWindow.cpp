#include "certtool/ValidityWindow.h"

#include "certtool/PrintableText.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

namespace qxcertificate
{

namespace
{
constexpr int kDefaultYears = 10;
const boost::posix_time::time_duration kStartSkew = boost::posix_time::minutes(5);

// For a token that is no number, or a value without a time of day, the
// date-time library's message names its conversion internals; the user is
// told instead which value is wrong and the form it must take.
// Every time text either form allows is printable ASCII; the library's
// number reading goes wrong (a signed overflow) on other bytes in a number.
bool IsPrintableAscii(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    return true;
}

// The library reads the numbers of a time text (year, month, day, and the
// hours, minutes, seconds and fraction after the blank) as 16-bit numbers and
// overflows an int on a token of six or more characters that is neither a
// number nor, in the date part, a word (")20300", "1+34156"); no such token
// is part of a time.
bool HasMixedToken(const std::string& text, std::size_t from, std::size_t to, const char* separators,
                   bool wordsAllowed)
{
    for (std::size_t at = from; at < to;)
    {
        std::size_t end = text.find_first_of(separators, at);
        if (end == std::string::npos || end > to)
            end = to;
        bool digits = true;
        bool letters = wordsAllowed;
        for (std::size_t i = at; i < end; ++i)
        {
            const char c = text[i];
            digits = digits && c >= '0' && c <= '9';
            letters = letters && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        }
        if (end - at >= 6 && !digits && !letters)
            return true;
        at = end + 1;
    }
    return false;
}

bool HasMixedToken(const std::string& text)
{
    const std::size_t blank = std::min(text.find(' '), text.size());
    return HasMixedToken(text, 0, blank, ",-./", true) ||
           (blank < text.size() && HasMixedToken(text, blank + 1, text.size(), "-:,.", false));
}

// YYYYMMDDTHHMMSS, the time part signed, a fraction after one separator.
bool IsIsoForm(const std::string& text)
{
    const auto digits = [&text](std::size_t from, std::size_t count) {
        if (text.size() < from + count)
            return false;
        for (std::size_t i = from; i < from + count; ++i)
            if (text[i] < '0' || text[i] > '9')
                return false;
        return true;
    };
    if (!digits(0, 8) || text.size() < 15 || text[8] != 'T')
        return false;
    const std::size_t time = text[9] == '-' ? 10 : 9;
    if (!digits(time, 6))
        return false;
    const std::size_t rest = time + 6;
    return text.size() == rest || digits(rest + 1, text.size() - rest - 1);
}

boost::posix_time::ptime Convert(const char* which, const std::string& text)
{
    const auto notInForm = [&]
    {
        return std::invalid_argument(std::string("the ") + which + " time \"" + PrintableText(text) +
                                     "\" is not in the form YYYY-mm-DD HH-MM-SS.MSS");
    };
    if (!IsPrintableAscii(text) || HasMixedToken(text))
        throw notInForm();
    try
    {
        const auto time = boost::posix_time::time_from_string(text);
        // Hours add up past the last day of 9999 (9999-12-31 29): such a time
        // has no date, which the library says when it is asked for one.
        (void)time.date();
        return time;
    }
    catch (const boost::gregorian::bad_year&)
    {
        throw; // the library's own range messages say what is wrong
    }
    catch (const boost::gregorian::bad_month&)
    {
        throw;
    }
    catch (const boost::gregorian::bad_day_of_month&)
    {
        throw;
    }
    catch (const std::exception&)
    {
        throw notInForm();
    }
}
} // namespace

boost::posix_time::ptime ReadIsoTime(const std::string& text)
{
    if (!IsIsoForm(text))
        return {};
    try
    {
        const auto time = boost::posix_time::from_iso_string(text);
        // Hours that add up past the last day of 9999 leave no date.
        if (!time.is_special())
            (void)time.date();
        return time.is_special() ? boost::posix_time::ptime() : time;
    }
    catch (const std::exception&)
    {
        return {};
    }
}

boost::posix_time::ptime AddYears(int years, const boost::posix_time::ptime& time)
{
    using namespace boost::gregorian;
    const date day = time.date();
    const int year = day.year() + years;
    unsigned short dayOfMonth = day.day();
    if (day.month() == Feb && dayOfMonth == 29 && !gregorian_calendar::is_leap_year(year))
        dayOfMonth = 28;
    const auto clock = time.time_of_day();
    return boost::posix_time::ptime(
        date(static_cast<unsigned short>(year), day.month(), dayOfMonth),
        boost::posix_time::time_duration(clock.hours(), clock.minutes(), clock.seconds()));
}

bool ChooseValidityWindow(const boost::optional<std::string>& startText,
                          const boost::optional<std::string>& endText, ValidityWindow& window,
                          std::string& error)
{
    try
    {
        if (startText && endText)
        {
            window.start = Convert("start", *startText);
            window.end = Convert("end", *endText);
            const auto now = boost::posix_time::second_clock::universal_time();
            // Certificates that have expired when they are made are a typing
            // mistake, never what the caller meant.
            if (window.end <= now)
            {
                error = "the end time \"" + PrintableText(*endText) + "\" is not in the future";
                return false;
            }
            // A window that ends before it starts makes certificates that are
            // never valid.
            if (window.end <= window.start)
            {
                error = "the end time must be later than the start time";
                return false;
            }
            // The store's certificates replace the ones in use: until a later
            // start the broker and the agent would have none that is valid (a
            // local time typed as UTC is enough). A few minutes are the clocks'
            // difference.
            if (window.start > now + kStartSkew)
            {
                error = "the start time \"" + PrintableText(*startText) +
                        "\" lies in the future (UTC); the broker "
                        "and the agent would have no valid certificate until then";
                return false;
            }
            return true;
        }
        window.start = boost::posix_time::second_clock::universal_time();
        window.end = AddYears(kDefaultYears, window.start);
        return true;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

std::string TimeText(const boost::posix_time::ptime& time)
{
    std::string text = boost::posix_time::to_iso_extended_string(time);
    const auto t = text.find('T');
    if (t != std::string::npos)
        text[t] = ' ';
    return text;
}

CaBound FitUnderCa(ValidityWindow& window, bool given, const boost::posix_time::ptime& caStart,
                   const boost::posix_time::ptime& caEnd, std::string& message)
{
    if (given && !caStart.is_special() && window.start < caStart)
    {
        message = "the start time " + TimeText(window.start) + " lies before the start of the certificate authority, " +
                  TimeText(caStart) + " (UTC)";
        return CaBound::BeforeCaStart;
    }
    if (caEnd.is_special() || window.end <= caEnd)
        return CaBound::Within;
    if (given)
    {
        message = "the end time " + TimeText(window.end) + " lies after the end of the certificate authority, " +
                  TimeText(caEnd) + " (UTC); renew the certificate authority first";
        return CaBound::PastCaEnd;
    }
    window.end = caEnd;
    message = "the certificates end with the certificate authority, at " + TimeText(caEnd) + " (UTC)";
    return CaBound::Shortened;
}

} // namespace qxcertificate
