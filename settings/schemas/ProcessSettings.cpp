#include "settings/schemas/ProcessSettings.h"

#include <mutex>

#include "settings/schemas/UserSettings.h"

namespace qxshared
{
namespace
{
std::mutex g_settingsLock;
std::shared_ptr<UserSettings> g_settings;
} // namespace

void SetProcessSettings(const std::shared_ptr<UserSettings>& settings)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_settings = settings;
}

std::shared_ptr<UserSettings> GetProcessSettings()
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_settings;
}

} // namespace qxshared
