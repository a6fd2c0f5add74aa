/*
 * Pins the ids and categories behind the named account errors and the comparison that tells them
 * apart. The first test goes from name to number: it builds errors with Make and reads id,
 * category and message back, while the Master names are checked by plain casts. The second goes
 * from number to name: it builds an ErrorCode from raw values and asks Is. The tests share no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "account/async/AccountErrors.h"

using qxguibackend::ErrorCode;
namespace Errors = qxguibackend::AccountErrors;

// The ids are what the login statistics, halyard and the servers see: the
// numbers are written here, not taken from the header, so that a renumbered
// name fails.
TEST(AccountErrors, EachNameMakesItsIdInItsCategory)
{
    // Ids repeat across categories: 0 and 2 each stand here with category 1 and with category 5.
    // The ids of category 1 jump from 4 to 6, so a row's position does not give its id.
    const struct
    {
        ErrorCode error;
        std::int32_t id;
        std::int32_t category;
    } cases[] = {
        {Errors::Make(Errors::Backend::None), 0, 1},
        {Errors::Make(Errors::Backend::ServerRefused), 1, 1},
        {Errors::Make(Errors::Backend::NoAnswer), 2, 1},
        {Errors::Make(Errors::Backend::PreconditionFailed), 3, 1},
        {Errors::Make(Errors::Backend::IncompleteInput), 4, 1},
        {Errors::Make(Errors::Backend::NotSent), 6, 1},
        {Errors::Make(Errors::Backend::InternalFailure), 7, 1},
        {Errors::Make(Errors::Backend::IncompleteAnswer), 8, 1},
        {Errors::Make(Errors::Backend::Cancelled), 9, 1},
        {Errors::Make(Errors::Backend::RestartsExhausted), 10, 1},
        {Errors::Make(Errors::AccountState::NotNow), 0, 5},
        {Errors::Make(Errors::AccountState::NoAccountSlot), 2, 5},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.error.GetId(), c.id);
        EXPECT_EQ(c.error.GetCategory(), c.category) << "id " << c.id;
        EXPECT_TRUE(c.error.GetMessage().empty());
    }
    EXPECT_EQ(Errors::Make(Errors::Backend::NoAnswer, L"late").GetMessage(), L"late");
    // Only the numbers are checked here; the next test covers the category of Master names through
    // Is.
    EXPECT_EQ(static_cast<std::int32_t>(Errors::Master::SessionInvalid), 9);
    EXPECT_EQ(static_cast<std::int32_t>(Errors::Master::ResultWithValue), 33);
    EXPECT_EQ(static_cast<std::int32_t>(Errors::Master::Unavailable), 34);
    EXPECT_EQ(static_cast<std::int32_t>(Errors::Master::RefusedLogin), 40);
    EXPECT_EQ(static_cast<std::int32_t>(Errors::Master::RefusedRequest), 41);
    EXPECT_EQ(static_cast<std::int32_t>(Errors::Master::CredentialsRevoked), 66);
    EXPECT_EQ(static_cast<std::int32_t>(Errors::Master::WrongCredentials), 87);
}

// The same number in another category is another error: a backend error 9
// (cancelled) is no invalid session, a server's 0 no "not now".
TEST(AccountErrors, IsComparesTheCategoryToo)
{
    // Each refusal changes one half of the matching pair: 87 with the backend category fails on
    // the category, 66 with the master category on the id.
    EXPECT_TRUE(Errors::Is(ErrorCode(87, ErrorCode::CategoryMaster), Errors::Master::WrongCredentials));
    EXPECT_FALSE(Errors::Is(ErrorCode(87, ErrorCode::CategoryBackend), Errors::Master::WrongCredentials));
    EXPECT_FALSE(Errors::Is(ErrorCode(66, ErrorCode::CategoryMaster), Errors::Master::WrongCredentials));
    EXPECT_TRUE(Errors::Is(ErrorCode(9, ErrorCode::CategoryBackend), Errors::Backend::Cancelled));
    EXPECT_FALSE(Errors::Is(ErrorCode(9, ErrorCode::CategoryMaster), Errors::Backend::Cancelled));
    EXPECT_TRUE(Errors::Is(ErrorCode(0, ErrorCode::CategoryAccount), Errors::AccountState::NotNow));
    EXPECT_FALSE(Errors::Is(ErrorCode(0, ErrorCode::CategoryMaster), Errors::AccountState::NotNow));
    // NotNow and None are both 0, so a comparison of ids alone would accept this pair.
    EXPECT_FALSE(Errors::Is(ErrorCode(0, ErrorCode::CategoryAccount), Errors::Backend::None));
}
