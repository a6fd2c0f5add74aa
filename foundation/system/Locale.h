#pragma once

#include <string>

namespace qxhelper
{

// First call of main: checks that the environment's locale can be made and
// falls back to "C" (LC_ALL) when it cannot. Only character classification
// follows the environment; number formatting stays that of "C", so log
// lines and files never carry thousands separators.
void InitializeLocale();

// The first non-empty of LC_TYPE, LC_ALL and LANG, else "C".
std::string GetLocaleNameFromEnvironment();
std::string GetLanguageCode(const std::string& localeName);
std::string GetCountryCode(const std::string& localeName);

// "en", or the environment's language ("zhTW" style for Chinese). The result
// names resource files, so anything that is not two or three lower-case
// letters (plus two capitals for Chinese) gives "en".
std::wstring GetLanguageFromLocale();

} // namespace qxhelper
