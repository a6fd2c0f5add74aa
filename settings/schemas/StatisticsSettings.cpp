/*
 * Hands the statistics code a callback that looks up the client id anew at each call and answers 0
 * once the settings object is gone.
 */
#include "settings/schemas/StatisticsSettings.h"

#include "foundation/statistics/StatisticsSubmission.h"
#include "settings/core/ISettings.h"

namespace qxhelper
{

void RegisterStatisticsSettings(const std::weak_ptr<ISettings>& settings)
{
    RegisterStatisticsClientIdSource([settings]() -> std::int32_t {
        const std::shared_ptr<ISettings> strong = settings.lock();
        return strong ? strong->GetInt(L"ClientIDOfTSUser") : 0;
    });
}

} // namespace qxhelper
