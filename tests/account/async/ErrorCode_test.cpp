#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "account/async/ErrorCode.h"

using qxguibackend::ErrorCode;

// The constructors take the id first. Id and category are both 32-bit
// integers, so types alone cannot tell a swapped (category, id) pair apart;
// what the compiler can hold is the set of shapes: the message never comes
// before the id, and a bare number does not silently become an error.
static_assert(std::is_constructible<ErrorCode, std::int32_t>::value, "ErrorCode(id)");
static_assert(!std::is_convertible<std::int32_t, ErrorCode>::value, "ErrorCode(id) is explicit");
static_assert(std::is_constructible<ErrorCode, std::int32_t, std::int32_t>::value, "ErrorCode(id, category)");
static_assert(std::is_constructible<ErrorCode, std::int32_t, std::wstring>::value, "ErrorCode(id, message)");
static_assert(std::is_constructible<ErrorCode, std::int32_t, std::int32_t, std::wstring>::value,
              "ErrorCode(id, category, message)");
static_assert(!std::is_constructible<ErrorCode, std::wstring, std::int32_t>::value, "no (message, id)");
static_assert(!std::is_constructible<ErrorCode, std::wstring, std::int32_t, std::int32_t>::value,
              "no (message, ...) first");
static_assert(!std::is_constructible<ErrorCode, std::int32_t, std::wstring, std::int32_t>::value,
              "the category stands before the message");
static_assert(std::is_copy_constructible<ErrorCode>::value && std::is_copy_assignable<ErrorCode>::value,
              "a plain value");
static_assert(std::is_same<decltype(ErrorCode(1).GetId()), std::int32_t>::value &&
                  std::is_same<decltype(ErrorCode(1).GetCategory()), std::int32_t>::value,
              "id and category are i32");

TEST(ErrorCode, TheIdComesFirst)
{
    struct Case
    {
        ErrorCode error;
        std::int32_t id;
        std::int32_t category;
        std::wstring message;
    };
    const Case cases[] = {
        {ErrorCode(7), 7, 1, L""},
        {ErrorCode(7, 2), 7, 2, L""},
        {ErrorCode(0, ErrorCode::CategoryAccount), 0, 5, L""},
        {ErrorCode(41, 2, L"srv"), 41, 2, L"srv"},
        {ErrorCode(9, std::wstring(L"text")), 9, 1, L"text"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.error.GetId(), c.id);
        EXPECT_EQ(c.error.Id, c.id);
        EXPECT_EQ(c.error.GetCategory(), c.category);
        EXPECT_EQ(c.error.Category, c.category);
        EXPECT_EQ(c.error.GetMessage(), c.message);
    }
}

TEST(ErrorCode, SetMessageOnACopyLeavesTheOriginal)
{
    const ErrorCode original(34, 2, L"from the server");
    ErrorCode copy = original;
    copy.SetMessage(L"localized");
    EXPECT_EQ(copy.GetMessage(), L"localized");
    EXPECT_EQ(copy.GetId(), 34);
    EXPECT_EQ(copy.GetCategory(), 2);
    EXPECT_EQ(original.GetMessage(), L"from the server");

    ErrorCode assigned(1);
    assigned = original;
    EXPECT_EQ(assigned.GetId(), 34);
    EXPECT_EQ(assigned.GetCategory(), 2);
    EXPECT_EQ(assigned.GetMessage(), L"from the server");
}

// The categories' numbers are what the servers' codes and the login
// statistics carry, so a renumbered name would change what callers match:
// the numbers are written here, not taken from the header.
TEST(ErrorCode, CategoriesKeepTheirNumbers)
{
    EXPECT_EQ(ErrorCode::CategoryBackend, 1);
    EXPECT_EQ(ErrorCode::CategoryMaster, 2);
    EXPECT_EQ(ErrorCode::CategorySystem, 3);
    EXPECT_EQ(ErrorCode::CategoryAccount, 5);
    EXPECT_EQ(ErrorCode::CategoryDeviceManagement, 9);
}
