#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "account/login/account/FinalLoginAnswer.h"
#include "foundation/commands/BCommand.h"

using qxguibackend::Detail::FinalLoginAnswer;

namespace
{

// A final answer as the server sends it: account 6, result code 3 with its
// text 11, and the company 95/83/84 when given.
qxhelper::BCommand FinalAnswer(std::uint32_t resultCode, const std::wstring& resultText, bool company)
{
    qxhelper::BCommand answer(20);
    answer.AddParamValue(6, static_cast<std::uint32_t>(4711));
    answer.AddParamValue(3, resultCode);
    answer.AddParamString(11, resultText);
    if (company)
    {
        answer.AddParamValue(95, static_cast<std::uint32_t>(12));
        answer.AddParamString(83, L"Works");
        answer.AddParamValue(84, static_cast<std::uint32_t>(4096));
    }
    return answer;
}

} // namespace

// Only result code 33 makes the text count, and only a plain decimal
// integer in 32 bits is a value; anything else reads 0 and ends nothing.
TEST(FinalLoginAnswer, TheResultValueIsTheTextOfCodeThirtyThree)
{
    const struct
    {
        std::uint32_t code;
        std::wstring text;
        std::int32_t value;
    } rows[] = {
        {33, L"42", 42},
        {33, L"-7", -7},
        {33, L"+9", 9},
        {33, L"2147483647", 2147483647},
        {33, L"-2147483648", -2147483647 - 1},
        {33, L"2147483648", 0},
        {33, L"99999999999999999999", 0},
        {33, L"", 0},
        {33, L"x", 0},
        {33, L"42x", 0},
        {33, L"4 2", 0},
        {34, L"42", 0},
        {32, L"42", 0},
        {0, L"42", 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FinalLoginAnswer::Read(FinalAnswer(row.code, row.text, false)).resultValue, row.value)
            << row.code << " \"" << std::string(row.text.begin(), row.text.end()) << '"';
}

TEST(FinalLoginAnswer, TheCompanyIsReadOnlyWhenTheAnswerNamesOne)
{
    const FinalLoginAnswer with = FinalLoginAnswer::Read(FinalAnswer(0, L"", true));
    EXPECT_EQ(with.accountId, 4711u);
    EXPECT_EQ(with.companyId, 12u);
    EXPECT_EQ(with.companyName, L"Works");
    EXPECT_EQ(with.companyRights, 4096u);

    // Without 95 the name and the rights count for nothing, even when sent.
    qxhelper::BCommand answer = FinalAnswer(0, L"", false);
    answer.AddParamString(83, L"Stray");
    answer.AddParamValue(84, static_cast<std::uint32_t>(1));
    const FinalLoginAnswer without = FinalLoginAnswer::Read(answer);
    EXPECT_EQ(without.accountId, 4711u);
    EXPECT_EQ(without.companyId, 0u);
    EXPECT_TRUE(without.companyName.empty());
    EXPECT_EQ(without.companyRights, 0u);
}
