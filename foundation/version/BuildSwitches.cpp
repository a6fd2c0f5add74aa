/*
 * Answers feature questions with fixed values, and judges passwords by length and variety of
 * characters.
 */
#include "foundation/version/BuildSwitches.h"

#include <cwctype>

namespace qxversion
{

bool BuildFeatureBit0() { return false; }
bool HasRemoteManagementModule() { return false; }
bool IsRemoteManagementFeatureEnabled() { return false; }
bool HasAntimalwareModule() { return false; }
bool IsAntiMalwareFeatureEnabled() { return false; }
bool HasBackupModule() { return false; }
bool IsBackupFeatureEnabled() { return false; }
bool BuildFeatureBit17() { return false; }
bool IsRemoteAccessFeatureEnabled() { return false; }
bool AllowsAutoLoginWithoutInstallation() { return true; }
bool CreatesSsoAuthenticationOnLogin() { return false; }
bool IsDiscoveryEnabledByDefault() { return false; }
bool IsPartnerListExtraStepEnabled() { return false; }

bool IsStrongPassword(const std::wstring& password)
{
    if (password.size() < 6)
        return false;
    bool upper = false;
    bool lower = false;
    bool digit = false;
    std::size_t alnum = 0;
    for (wchar_t c : password)
    {
        const auto wc = static_cast<std::wint_t>(c);
        upper = upper || std::iswupper(wc);
        lower = lower || std::iswlower(wc);
        digit = digit || std::iswdigit(wc);
        if (std::iswalnum(wc))
            ++alnum;
    }
    // Characters that are not alphanumeric form the fourth class. For "abc-de" the size is 6 and
    // alnum is 5, so other is true and together with lower makes two classes, which passes;
    // "abcdef" has only one class and fails. Repeating a class adds nothing, because each flag
    // counts once however many characters set it.
    const bool other = alnum != password.size();
    const int classes = int(upper) + int(lower) + int(digit) + int(other);
    return classes >= 2;
}

std::string GetPlatformName()
{
    return "Linux";
}

} // namespace qxversion
