/*
 * Checks two feature words against exact bit patterns. The fixture selects flavour 29 and
 * registers three boolean settings as false; the tests then change them through Set before reading
 * a word. The first word varies with the settings, while the second equals its build mask for both
 * values of its flag argument.
 */
#include <gtest/gtest.h>

#include "foundation/version/CapabilityWords.h"
#include "foundation/version/Flavour.h"
#include "settings/core/Settings.h"
#include "settings/schemas/SupportedFeatures.h"
#include "tests/support/ProgramIdentityScope.h"

namespace
{

class CapabilityWords : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qxversion::SetFlavour(29);
        for (const wchar_t* key : {L"HideOnlineStateOfQX", L"ChatToThisMachine", L"IsManagedDevice"})
            m_settings.AddProperty(key, qxhelper::PropertyValue(false), qxhelper::F_Bool | qxhelper::F_NeverSaved);
    }

    void Set(const wchar_t* key, bool value)
    {
        m_settings.SetValue(key, qxhelper::PropertyValue(value), 1, qxhelper::PropertyChangedBy{});
    }

    // Declared before m_settings, so it is constructed first and destroyed last.
    qxtestidentity::ProgramIdentityScope m_identity;
    qxhelper::Settings m_settings{L"capabilities", qxhelper::SettingsTypeUser, {}, 0};
};

} // namespace

TEST_F(CapabilityWords, BuildMasksOfTheConfigurationTool)
{
    EXPECT_EQ(qxversion::GetBuildFeatureMask1(), 0x46A60A94u);
    EXPECT_EQ(qxversion::GetBuildFeatureMask2(), 0x443078u);
}

TEST_F(CapabilityWords, FirstWordFollowsTheSettings)
{
    struct Case
    {
        bool hide, chat, managed;
        std::uint32_t word;
    };
    // Against the base 0x46A60A94, hide adds 0x00100000 and managed adds 0x08000000; with both on
    // the word is 0x4EB60A94.
    const Case cases[] = {
        {false, true, false, 0x46A60A94},
        {false, true, true, 0x4EA60A94},
        {true, true, true, 0x4EB60A94},
        {false, false, false, 0x46A60A94 & ~0x40u},
        {true, false, false, 0x46B60A94},
    };
    for (const Case& c : cases)
    {
        // Each row sets all three values, so nothing carries over from the row before.
        Set(L"HideOnlineStateOfQX", c.hide);
        Set(L"ChatToThisMachine", c.chat);
        Set(L"IsManagedDevice", c.managed);
        EXPECT_EQ(qxversion::GetSupportedFeatures1(m_settings), c.word)
            << c.hide << c.chat << c.managed;
    }
}

TEST_F(CapabilityWords, SecondWordIsTheMaskWithoutTheRemoteManagementModule)
{
    EXPECT_EQ(qxversion::GetSupportedFeatures2(m_settings, false), 0x443078u);
    EXPECT_EQ(qxversion::GetSupportedFeatures2(m_settings, true), 0x443078u);
}
