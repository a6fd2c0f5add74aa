// What the product flavour changes in loading and saving. The flavour is
// process-wide, so these cases live in a program of their own.

#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "foundation/version/Flavour.h"
#include "settings/core/PropertyHandler.h"
#include "settings/core/Settings.h"
#include "settings/storage/CStorageTextfile.h"

using namespace qxhelper;
using namespace settingstest;

namespace
{

const std::string kFlavourUserHeader = "Quorix User Settings\n"
                                "# It is not recommended to edit this file manually\n"
                                "\n"
                                "\n";

// SetUp rewrites client.conf for each test, so a save in one case cannot leak into the next. Tests
// choose the flavour first and call Load() afterwards, because the flavour decides what gets
// loaded.
class Flavours : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CStorageTextfile::SetFilePathForKind(2, m_dir.WFile("client.conf"));
        // Each entry holds 5 and each default in Load() is 0, so the value read back tells whether
        // the entry was taken.
        WriteFile(m_dir.File("client.conf"), kFlavourUserHeader + "[int32] Plain = 5\n[int32] In5 = 5\n[int32] In26 = 5\n");
    }
    void TearDown() override { CStorageTextfile::SetFilePathForKind(2, L""); }

    std::shared_ptr<PropertyHandler> Load()
    {
        auto handler = std::make_shared<PropertyHandler>(2, 0);
        handler->AddProperty(L"Plain", std::int32_t(0), 0x200000002ULL);
        handler->AddProperty(L"In5", std::int32_t(0), 0x200000002ULL | F_LoadInFlavour5);
        handler->AddProperty(L"In26", std::int32_t(0), 0x200000002ULL | F_LoadInFlavour26);
        handler->LoadFromStorage(std::make_shared<CStorageTextfile>(2, false, L""), 0);
        return handler;
    }

    qxtestidentity::ProgramIdentityScope m_identity;
    TempDir m_dir;
};

} // namespace

TEST_F(Flavours, SomeFlavoursLoadOnlyMarkedProperties)
{
    // Flavour 7 loads all three entries. Flavours 5 and 26 take only the property marked for them,
    // so an unmarked one like Plain keeps its default 0 in both.
    const struct
    {
        std::int32_t flavour;
        std::int32_t plain, in5, in26;
    } cases[] = {
        {7, 5, 5, 5},
        {5, 0, 5, 0},
        {26, 0, 0, 5},
    };
    for (const auto& c : cases)
    {
        qxversion::SetFlavour(c.flavour);
        auto handler = Load();
        EXPECT_EQ(handler->GetInt(L"Plain"), c.plain) << c.flavour;
        EXPECT_EQ(handler->GetInt(L"In5"), c.in5) << c.flavour;
        EXPECT_EQ(handler->GetInt(L"In26"), c.in26) << c.flavour;
    }
}

TEST_F(Flavours, NothingIsWrittenInFlavour5)
{
    qxversion::SetFlavour(5);
    auto handler = Load();
    const std::string before = ReadFile(m_dir.File("client.conf"));
    // In5 is loaded as 5 in this flavour, so 9 is a real change. It reaches memory but not the
    // file.
    handler->SetPropertyValue(L"In5", std::int32_t(9), false, ChangedByUser);
    EXPECT_EQ(ReadFile(m_dir.File("client.conf")), before);
    EXPECT_EQ(handler->GetInt(L"In5"), 9);
}

TEST_F(Flavours, SystemServiceNeverWritesUserSettings)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    qxversion::SetFlavour(29);
    auto handler = Load();
    const std::string before = ReadFile(m_dir.File("client.conf"));
    // 9 differs from both the stored 5 and the default 0, so the unchanged file cannot be
    // explained by an equal value.
    handler->SetPropertyValue(L"Plain", std::int32_t(9), false, ChangedByUser);
    EXPECT_EQ(ReadFile(m_dir.File("client.conf")), before);
}

TEST_F(Flavours, ClientIdIsMemoryOnlyWithoutInstallation)
{
    qxversion::SetFlavour(2);
    // The base properties are registered during construction, so the flavour has to be set before
    // each Settings object is built. The two descriptors differ only by 0x60.
    EXPECT_EQ(Settings(L"A", 1, {}, 0).GetPropertyFlags(L"ClientID"), 0x240000061ULL);
    qxversion::SetFlavour(29);
    EXPECT_EQ(Settings(L"B", 1, {}, 0).GetPropertyFlags(L"ClientID"), 0x240000001ULL);
}
