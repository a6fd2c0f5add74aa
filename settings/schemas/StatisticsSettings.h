#pragma once

#include <memory>

namespace qxhelper
{

class ISettings;

// The settings object that the client id of statistics events
// ("ClientIDOfTSUser") is read from. Held weakly: without a settings object
// nothing is read.
void RegisterStatisticsSettings(const std::weak_ptr<ISettings>& settings);

} // namespace qxhelper
