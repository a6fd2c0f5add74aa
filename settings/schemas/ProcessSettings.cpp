/*
 * Holds the settings object in one file-local slot; a further call to the setter replaces it.
 */
#include "settings/schemas/ProcessSettings.h"

#include "foundation/threads/SharedSlot.h"
#include "settings/schemas/UserSettings.h"

namespace qxshared
{
namespace
{
qxhelper::SharedSlot<UserSettings> g_settings;
} // namespace

void SetProcessSettings(const std::shared_ptr<UserSettings>& settings) { g_settings.Set(settings); }

} // namespace qxshared
