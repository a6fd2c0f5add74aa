#pragma once

#include <string>

namespace qxversion
{

// Compile-time switches of this build. They are functions rather than
// constants so that callers read like the other product questions.
bool BuildFeatureBit0();
bool HasRemoteManagementModule();
bool IsRemoteManagementFeatureEnabled();
bool HasAntimalwareModule();
bool IsAntiMalwareFeatureEnabled();
bool HasBackupModule();
bool IsBackupFeatureEnabled();
bool BuildFeatureBit17();
bool IsRemoteAccessFeatureEnabled();
bool AllowsAutoLoginWithoutInstallation();
bool CreatesSsoAuthenticationOnLogin();
bool IsDiscoveryEnabledByDefault();
// Tested only by the partner list before a step that does nothing.
bool IsPartnerListExtraStepEnabled();

// Local pre-check of a new account password (the server has the last word):
// at least six characters from at least two of upper case, lower case,
// digits and other characters.
bool IsStrongPassword(const std::wstring& password);

std::string GetPlatformName();

} // namespace qxversion
