/*
 * Sets up the process's C locale and derives a language name from the environment.
 * GetLanguageFromLocale splits the locale name with GetLanguageCode and, for Chinese,
 * GetCountryCode, then lets IsLanguageName judge the outcome and falls back to "en". It reads the
 * variables, not the locale that InitializeLocale has set, but a reset there also changes LC_ALL,
 * which a later lookup can see.
 */
#include "foundation/system/Locale.h"

#include <clocale>
#include <cstdlib>
#include <locale>
#include <stdexcept>

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"

namespace qxhelper
{
namespace
{
// Two or three lower-case letters, alone or followed by exactly two capitals: "de" and "zhCN"
// pass, "zh_CN" and "german" don't.
bool IsLanguageName(const std::string& text)
{
    std::size_t lower = 0;
    while (lower < text.size() && text[lower] >= 'a' && text[lower] <= 'z')
        ++lower;
    if (lower < 2 || lower > 3)
        return false;
    const std::string rest = text.substr(lower);
    return rest.empty() || (rest.size() == 2 && rest[0] >= 'A' && rest[0] <= 'Z' && rest[1] >= 'A' && rest[1] <= 'Z');
}
} // namespace

void InitializeLocale()
{
    try
    {
        // Built only for its exception: std::locale throws when the environment names a locale the
        // system lacks, whereas setlocale merely returns null.
        std::locale environment("");
        (void)environment;
        // Only the character category is taken over; number formatting, for one, stays as it was.
        std::setlocale(LC_CTYPE, "");
    }
    catch (const std::runtime_error&)
    {
        ::setenv("LC_ALL", "C", 1);
        std::setlocale(LC_ALL, "C");
        LogMessage(L"Locale has been reset to C for compatibility", LogLevelWarning);
    }
}

std::string GetLocaleNameFromEnvironment()
{
    for (const char* name : {"LC_TYPE", "LC_ALL", "LANG"})
    {
        const char* value = std::getenv(name);
        // A variable set to empty text counts as unset, and the next one is tried.
        if (value && *value)
            return value;
    }
    return "C";
}

std::string GetLanguageCode(const std::string& localeName)
{
    // "de_DE.UTF-8" gives "de"; a name with no separator is returned whole.
    return localeName.substr(0, localeName.find_first_of("_.@-"));
}

std::string GetCountryCode(const std::string& localeName)
{
    const auto underscore = localeName.find('_');
    if (underscore == std::string::npos)
        return std::string();
    // In "zh_TW.UTF-8" the underscore is at 2 and the dot at 5, which leaves two characters, "TW".
    const auto end = localeName.find_first_of(".@-", underscore + 1);
    return localeName.substr(underscore + 1, end == std::string::npos ? std::string::npos : end - underscore - 1);
}

std::wstring GetLanguageFromLocale()
{
    const std::string localeName = GetLocaleNameFromEnvironment();
    const std::string code = GetLanguageCode(localeName);
    std::string language = "en";
    if (!code.empty() && code != "C" && code != "POSIX")
    {
        language = code;
        if (code == "zh")
            language += GetCountryCode(localeName);
    }
    // Text from the environment can be anything, so whatever doesn't have the shape of a language
    // name is replaced.
    if (!IsLanguageName(language))
    {
        if (GetLogLevel() <= LogLevelWarning)
            LogFormat(boost::format("Ignoring language \"%1%\" from the environment") % language, LogLevelWarning);
        language = "en";
    }
    const std::wstring result = qxstd::FromUtf8(language);
    if (GetLogLevel() <= LogLevelVerbose)
        LogFormat(boost::wformat(L"Resolved language from current locale: \"%1%\" (env: \"%2%\")") % result
                      % qxstd::FromUtf8(localeName),
                  LogLevelVerbose);
    return result;
}

} // namespace qxhelper
