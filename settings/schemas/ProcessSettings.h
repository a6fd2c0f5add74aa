#pragma once

#include <memory>

namespace qxshared
{
class UserSettings;

// The one settings object of the process, set by the program's start-up and
// released at its shutdown. Nothing reads it back from here: every component
// gets the settings handed in.
void SetProcessSettings(const std::shared_ptr<UserSettings>& settings);

} // namespace qxshared
