/*
 * Checks the bit arithmetic behind the integer setting BuddyLoginFlags. The bits of 0x7 form the
 * permanent group and those of 0x38 the one-time group, while 0x40 stands for a bit outside both.
 * The tests store a raw value, call the Account helpers on the same settings object, and compare
 * either the raw value left behind or the answers of the readers.
 */
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "account/login/credentials/AutoLoginFlags.h"
#include "foundation/properties/PropertyValue.h"
#include "settings/schemas/UserSettings.h"
#include "tests/support/LoginMachineFakes.h"

namespace
{

namespace Account = qxguibackend::Account;

using qxlogintest::TestUserSettings;

class AutoLoginFlagsTest : public ::testing::Test
{
protected:
    void SetFlags(std::int32_t flags)
    {
        m_settings->SetValue(L"BuddyLoginFlags", qxhelper::PropertyValue(flags), 0, qxhelper::ChangedByLogic);
    }
    std::int32_t Flags() { return m_settings->GetInt(L"BuddyLoginFlags"); }

    // googletest builds a new fixture for each test, so flags never leak between tests; rows
    // within one test do share this object.
    std::shared_ptr<TestUserSettings> m_settings = std::make_shared<TestUserSettings>();
};

struct FlagCase
{
    const char* name;
    std::int32_t before;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(const std::shared_ptr<qxhelper::ISettings>& settings);
    std::int32_t after;
};

TEST_F(AutoLoginFlagsTest, WritersChangeOnlyTheirBitsAsTheTableSays)
{
    // Switching one-time off depends on its own group: 0x7 has none of those bits and stays, while
    // 0x3F has them and loses both groups. Switching permanent off only masks its group out, so
    // 0x47 becomes 0x40.
    const FlagCase cases[] = {
        // An automatic login at every start already covers the next one.
        {"one-time on over permanent", 0x7, [](const auto& s) { Account::SetOneTimeAutoLogin(s, true); }, 0x7},
        {"one-time on from nothing", 0, [](const auto& s) { Account::SetOneTimeAutoLogin(s, true); }, 0x38},
        {"one-time off after on", 0x38, [](const auto& s) { Account::SetOneTimeAutoLogin(s, false); }, 0},
        {"one-time off with both groups clears both", 0x3F,
         [](const auto& s) { Account::SetOneTimeAutoLogin(s, false); }, 0},
        {"one-time off leaves permanent alone", 0x7, [](const auto& s) { Account::SetOneTimeAutoLogin(s, false); },
         0x7},
        {"permanent off keeps foreign bits", 0x47, [](const auto& s) { Account::SetAutoLogin(s, false); }, 0x40},
        {"permanent on keeps one-time", 0x38, [](const auto& s) { Account::SetAutoLogin(s, true); }, 0x3F},
        {"permanent on from a partial group", 0x2, [](const auto& s) { Account::SetAutoLogin(s, true); }, 0x7},
        {"one-time on over a partial permanent group", 0x1,
         [](const auto& s) { Account::SetOneTimeAutoLogin(s, true); }, 0x1},
    };
    for (const FlagCase& c : cases)
    {
        SetFlags(c.before);
        c.change(m_settings);
        EXPECT_EQ(c.after, Flags()) << c.name;
    }
}

TEST_F(AutoLoginFlagsTest, ReadersAnswerForAnyBitOfTheirGroup)
{
    // One bit is enough for a yes, so 0x1 and 0x8 answer like the full groups 0x7 and 0x38.
    const struct
    {
        std::int32_t flags;
        bool permanent;
        bool oneTime;
    } cases[] = {
        {0, false, false}, {0x1, true, false}, {0x7, true, false}, {0x8, false, true},
        {0x38, false, true}, {0x3F, true, true}, {0x40, false, false},
    };
    for (const auto& c : cases)
    {
        SetFlags(c.flags);
        EXPECT_EQ(c.permanent, Account::IsAutoLoginEnabled(m_settings)) << c.flags;
        EXPECT_EQ(c.oneTime, Account::IsOneTimeAutoLoginEnabled(m_settings)) << c.flags;
    }
    // 0x7 with a one-time request stays without one.
    SetFlags(0x7);
    Account::SetOneTimeAutoLogin(m_settings, true);
    EXPECT_FALSE(Account::IsOneTimeAutoLoginEnabled(m_settings));
}

TEST_F(AutoLoginFlagsTest, WithoutSettingsReadersAnswerFalseAndWritersDoNothing)
{
    // Both groups start set, so a write of false that reached this object would show in the final
    // comparison.
    SetFlags(0x3F);
    EXPECT_FALSE(Account::IsAutoLoginEnabled(nullptr));
    EXPECT_FALSE(Account::IsOneTimeAutoLoginEnabled(nullptr));
    Account::SetAutoLogin(nullptr, false);
    Account::SetOneTimeAutoLogin(nullptr, false);
    EXPECT_EQ(0x3F, Flags());
}

} // namespace
