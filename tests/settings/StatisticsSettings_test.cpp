/*
 * Moves the client id in a settings object through 0, 77, 0 and 78 and checks what
 * CreateGenericCoreData reports after each step. The field stays absent until a nonzero id has
 * been seen, and a later 0 leaves the last nonzero id in place. The first check has to run before
 * RegisterStatisticsSettings, and later expectations build on the ids set before them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QX/Common/GenericCoreData.pb.h"
#include "foundation/statistics/StatisticsSubmission.h"
#include "foundation/system/ProgramPaths.h"
#include "settings/core/Settings.h"
#include "settings/schemas/StatisticsSettings.h"
#include "tests/support/ProgramIdentityScope.h"

TEST(StatisticsSettings, CoreDataKeepsTheLastNonZeroClientId)
{
    qxtestidentity::ProgramIdentityScope identity;
    qxhelper::SetApplicationName(L"halyard", 14, false);
    auto settings = std::make_shared<qxhelper::Settings>(L"stats", qxhelper::SettingsTypeUser,
                                                         std::vector<std::shared_ptr<qxhelper::ISettingsConverter>>{}, 0);
    settings->AddProperty(L"ClientIDOfTSUser", qxhelper::PropertyValue(std::int32_t(0)),
                          qxhelper::F_Int32 | qxhelper::F_NeverSaved);
    const auto setId = [&](std::int32_t id) {
        settings->SetValue(L"ClientIDOfTSUser", qxhelper::PropertyValue(id), 1, qxhelper::PropertyChangedBy{});
    };

    EXPECT_FALSE(qxhelper::CreateGenericCoreData().has_client_id()); // no settings object yet
    qxhelper::RegisterStatisticsSettings(settings);
    // The object is registered but its id is still 0, so the field must be absent, not present
    // with 0.
    EXPECT_FALSE(qxhelper::CreateGenericCoreData().has_client_id());
    setId(77);
    EXPECT_EQ(qxhelper::CreateGenericCoreData().client_id(), 77u);
    setId(0);
    EXPECT_EQ(qxhelper::CreateGenericCoreData().client_id(), 77u);
    setId(78);
    EXPECT_EQ(qxhelper::CreateGenericCoreData().client_id(), 78u);
}
