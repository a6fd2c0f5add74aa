/*
 * Checks the version numbers and texts, the flavour functions, the password rule and the build
 * switches of qxversion. The flavour is state shared by the whole process: SetFlavour writes it,
 * while the predicates, GetFlavourCode and the full version text read it. Tests that set it
 * therefore create a ProgramIdentityScope first or run in a child process. A child is also the
 * place where ResetFlavour is called, because a flavour once set cannot go back to 0 through
 * SetFlavour.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <regex>
#include <set>

#include "RuntimeTestSupport.h"
#include "foundation/text/TextConversion.h"
#include "foundation/version/BuildSwitches.h"
#include "foundation/version/BuildVersion.h"
#include "foundation/version/Flavour.h"
#include "tests/support/ProgramIdentityScope.h"

TEST(BuildVersion, NumbersTextsAndDate)
{
    const qxversion::BuildVersion version = qxversion::GetCurrentBuildVersion();
    EXPECT_EQ(14, version.GetMajor());
    EXPECT_EQ(1, version.GetMinor());
    EXPECT_EQ(75, version.GetPatch());
    EXPECT_EQ(L"14.1.75", version.ToString());
    qxtestidentity::ProgramIdentityScope identity;
    // The full text below depends on this call, since it ends in the name of the current flavour.
    // ToString uses neither the flavour nor the suffix, so 1, 2, 3 with "-rc" gives "1.2.3" there
    // and "1.2.3-rc Sandovar" in full.
    qxversion::SetFlavour(29);
    EXPECT_EQ(L"14.1.75 Sandovar", version.GetFullVersionText());
    EXPECT_EQ(L"1.2.3 Sandovar", qxversion::BuildVersion(1, 2, 3).GetFullVersionText());
    EXPECT_EQ(L"1.2.3-rc Sandovar", qxversion::BuildVersion(1, 2, 3, L"-rc").GetFullVersionText());
    EXPECT_EQ(L"1.2.3", qxversion::BuildVersion(1, 2, 3, L"-rc").ToString());
    // The class [ 123] allows a day padded with a blank, so the 5th is written with two spaces
    // after the month. regex_match needs the whole text to fit, not a part of it.
    EXPECT_TRUE(std::regex_match(qxstd::ToUtf8(qxversion::GetBuildDate()),
                                 std::regex(R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d{4} \d\d:\d\d:\d\d)")))
        << qxstd::ToUtf8(qxversion::GetBuildDate());
    EXPECT_EQ("Linux", qxversion::GetPlatformName());
}

TEST(BuildVersion, FlavourIsUnsetUntilStartupAndZeroNeverReplacesIt)
{
    // Every failed check sets its own bit, so a result of 5 means that the first (1) and third (4)
    // checks failed.
    EXPECT_EQ(0, qxtest::RunInChild([] {
        qxversion::Detail::ResetFlavour();
        int failed = 0;
        if (qxversion::GetFlavour() != 0 || qxversion::IsFlavourSet() || qxversion::GetFlavourCode() != L"Unknown")
            failed |= 1;
        // Setting 0 on an unset holder counts as set although the value stays 0, so IsFlavourSet
        // cannot be replaced by a comparison with 0.
        qxversion::SetFlavour(0);
        if (!qxversion::IsFlavourSet() || qxversion::GetFlavour() != 0)
            failed |= 2;
        qxversion::SetFlavour(29);
        qxversion::SetFlavour(0);
        if (qxversion::GetFlavour() != 29 || qxversion::GetFlavourCode() != L"Sandovar")
            failed |= 4;
        qxversion::SetFlavour(28);
        if (qxversion::GetFlavour() != 28)
            failed |= 8;
        // The minimum is the sign bit with nothing below it. Like 0, it must leave the earlier 28
        // in place.
        qxversion::SetFlavour(std::numeric_limits<std::int32_t>::min());
        if (!qxversion::IsFlavourSet() || qxversion::GetFlavour() != 28)
            failed |= 16;
        return failed;
    }));
}

TEST(BuildVersion, FlavourPredicatesOverTheWholeRange)
{
    // Written from the product descriptions, independently of the masks the
    // code uses.
    const std::set<int> s1_5_6_24 = {1, 5, 6, 24};
    const std::set<int> s4_12_27 = {4, 12, 27};
    const std::set<int> s2_3 = {2, 3};
    const std::set<int> s10_11_20 = {10, 11, 20};
    const std::set<int> s1_4_12_24_26_28_29 = {1, 4, 12, 24, 26, 28, 29};
    const std::set<int> s2_3_5_6_10_11 = {2, 3, 5, 6, 10, 11};
    const std::set<int> s1_5_6_16_23_24_29 = {1, 5, 6, 16, 23, 24, 29};
    // These are the flavours the two negated predicates exclude. Anything else, including 0 and
    // values out of range, must give true.
    const std::set<int> not2_3_10_11_20_28 = {2, 3, 10, 11, 20, 28};
    struct Predicate
    {
        const char* name;
        std::function<bool()> function;
        std::function<bool(int)> expected;
    };
    // The returned function holds its own copy of the set, so it doesn't depend on the parameter's
    // lifetime.
    const auto in = [](const std::set<int>& set) { return [set](int f) { return set.count(f) != 0; }; };
    const auto is = [](int value) { return [value](int f) { return f == value; }; };
    const Predicate predicates[] = {
        {"1_5_6_24", qxversion::IsFlavour1_5_6_24, in(s1_5_6_24)},
        {"4_12_27", qxversion::IsFlavour4_12_27, in(s4_12_27)},
        {"2_3", qxversion::IsFlavour2_3, in(s2_3)},
        {"10_11_20", qxversion::IsFlavour10_11_20, in(s10_11_20)},
        {"28", qxversion::IsFlavour28, is(28)},
        {"23", qxversion::IsFlavour23, is(23)},
        {"5", qxversion::IsFlavour5, is(5)},
        {"1_4_12_24_26_28_29", qxversion::IsFlavour1_4_12_24_26_28_29, in(s1_4_12_24_26_28_29)},
        {"2_3_5_6_10_11", qxversion::IsFlavour2_3_5_6_10_11, in(s2_3_5_6_10_11)},
        {"16", qxversion::IsFlavour16, is(16)},
        {"25", qxversion::IsFlavour25, is(25)},
        {"26", qxversion::IsFlavour26, is(26)},
        {"Sandovar", qxversion::IsSandovarFlavour, is(29)},
        {"Not2_3_10_11_20_28", qxversion::IsFlavourNot2_3_10_11_20_28,
         [&](int f) { return not2_3_10_11_20_28.count(f) == 0; }},
        {"1_5_6_16_23_24_29", qxversion::IsFlavour1_5_6_16_23_24_29, in(s1_5_6_16_23_24_29)},
        {"Outside2_3_10_11_20_28", qxversion::IsFlavourOutside2_3_10_11_20_28,
         [&](int f) { return not2_3_10_11_20_28.count(f) == 0; }},
    };
    qxtestidentity::ProgramIdentityScope identity;
    std::vector<int> flavours;
    for (int f = -1; f <= 40; ++f)
        flavours.push_back(f);
    // These values catch a mask test that shifts by the low five bits alone: -8 would then pass
    // for 24, -20 for 12, -28 for 4, and the last value for 29.
    flavours.insert(flavours.end(), {-8, -20, -28, 1 << 30, static_cast<int>(0x80000000u | 29)});
    for (int f : flavours)
    {
        qxversion::SetFlavour(f == 0 ? 1 : f);
        if (f == 0)
        {
            // 0 cannot replace a set flavour; a fresh holder with 0 needs a new process.
            continue;
        }
        for (const auto& p : predicates)
            EXPECT_EQ(p.expected(f), p.function()) << p.name << " for " << f;
        const std::wstring code = qxversion::GetFlavourCode();
        EXPECT_EQ(f == 29 ? L"Sandovar" : L"", code) << f;
    }
    // Covers the 0 that the loop skipped. With the holder reset, the two negated predicates must
    // be true and the others false; the first mismatch ends the child with 1.
    EXPECT_EQ(0, qxtest::RunInChild(
                     [&]
                     {
                         qxversion::Detail::ResetFlavour();
                         for (const auto& p : predicates)
                             if (p.function() != p.expected(0))
                                 return 1;
                         return 0;
                     }));
}

TEST(BuildVersion, StrongPasswordNeedsSixCharactersOfTwoKinds)
{
    struct Case
    {
        const wchar_t* password;
        bool strong;
    };
    // Lower case, upper case, digits and other characters are the kinds. "abcde1" has six
    // characters of two kinds and passes, "Ab1!" has four kinds but is too short, and the blanks
    // in "a b c " count as a kind.
    const Case cases[] = {
        {L"abcdef", false}, {L"abcde1", true},   {L"Abcdef", true}, {L"123456", false},
        {L"ab!", false},    {L"abcde!", true},   {L"", false},      {L"Ab1!", false},
        {L"ABCDEF", false}, {L"!!!!!!", false}, {L"!!!!!1", true}, {L"a b c ", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.strong, qxversion::IsStrongPassword(c.password)) << c.password;
}

TEST(BuildVersion, BuildSwitchesOfThisBuild)
{
    EXPECT_TRUE(qxversion::AllowsAutoLoginWithoutInstallation());
    // A switch turned on in the build configuration has to move out of this list, as the loop
    // expects false from every entry.
    const std::function<bool()> off[] = {
        qxversion::BuildFeatureBit0,        qxversion::HasRemoteManagementModule,
        qxversion::IsRemoteManagementFeatureEnabled, qxversion::HasAntimalwareModule,
        qxversion::IsAntiMalwareFeatureEnabled, qxversion::HasBackupModule,
        qxversion::IsBackupFeatureEnabled,  qxversion::BuildFeatureBit17,
        qxversion::IsRemoteAccessFeatureEnabled, qxversion::CreatesSsoAuthenticationOnLogin,
        qxversion::IsDiscoveryEnabledByDefault, qxversion::IsPartnerListExtraStepEnabled,
    };
    for (const auto& f : off)
        EXPECT_FALSE(f());
}
