#pragma once

#include <memory>

namespace qxshared
{
class UserSettings;

// The one settings object of the process, set by the program's start-up;
// readers take a strong copy, which is empty before that.
void SetProcessSettings(const std::shared_ptr<UserSettings>& settings);
std::shared_ptr<UserSettings> GetProcessSettings();

} // namespace qxshared
