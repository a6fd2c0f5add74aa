#include "certtool/ValidityWindow.h"

#include "certtool/PrintableText.h"

#include <exception>
#include <stdexcept>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

namespace qxcertificate
{

namespace
{
constexpr int kDefaultYears = 10;

// For a token that is no number, or a value without a time of day, the
// date-time library's message names its conversion internals; the user is
// told instead which value is wrong and the form it must take.
boost::posix_time::ptime Convert(const char* which, const std::string& text)
{
    try
    {
        return boost::posix_time::time_from_string(text);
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
        throw std::invalid_argument(std::string("The ") + which + " time \"" + PrintableText(text) +
                                    "\" is not in the form YYYY-mm-DD HH-MM-SS.MSS");
    }
}
} // namespace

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
            // Certificates that have expired when they are made are a typing
            // mistake, never what the caller meant.
            if (window.end <= boost::posix_time::second_clock::universal_time())
            {
                error = "The end time \"" + PrintableText(*endText) + "\" is not in the future";
                return false;
            }
            // A window that ends before it starts makes certificates that are
            // never valid.
            if (window.end <= window.start)
            {
                error = "The end time must be later than the start time";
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
        message = "The start time " + TimeText(window.start) + " lies before the start of the certificate authority, " +
                  TimeText(caStart) + " (UTC)";
        return CaBound::BeforeCaStart;
    }
    if (caEnd.is_special() || window.end <= caEnd)
        return CaBound::Within;
    if (given)
    {
        message = "The end time " + TimeText(window.end) + " lies after the end of the certificate authority, " +
                  TimeText(caEnd) + " (UTC); renew the certificate authority first";
        return CaBound::PastCaEnd;
    }
    window.end = caEnd;
    message = "The certificates end with the certificate authority, at " + TimeText(caEnd) + " (UTC)";
    return CaBound::Shortened;
}

} // namespace qxcertificate
