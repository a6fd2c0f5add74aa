#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/text/CException.h"

TEST(CException, CarriesMessageAndCode)
{
    qxstd::CException withText("broken frame");
    EXPECT_STREQ(withText.what(), "broken frame");
    EXPECT_EQ(withText.GetCode(), 0);

    qxstd::CException withCode(5);
    EXPECT_STREQ(withCode.what(), "");
    EXPECT_EQ(withCode.GetCode(), 5);
}

namespace
{
// A subclass that carries a kind and a text, as the encryption error does.
class KindAndText : public qxstd::CException
{
public:
    KindAndText(std::int32_t kind, const std::string& text) : CException(kind, text) {}
};
} // namespace

// What a handler catches further up: the copy that the throw made, seen
// through the base classes, keeps the text and the code of the thrower.
TEST(CException, CaughtThroughItsBasesKeepsTextAndCode)
{
    struct Case
    {
        const char* name;
        std::function<void()> raise;
        const char* text;
        std::int32_t code;
    };
    const Case cases[] = {
        // The text comes from a temporary, gone once the exception is made.
        {"text", [] { throw qxstd::CException("frame " + std::to_string(17) + " is short"); }, "frame 17 is short", 0},
        {"code", [] { throw qxstd::CException(-3); }, "", -3},
        {"kind and text", [] { throw KindAndText(2, "bad padding"); }, "bad padding", 2},
        {"serialization", [] { throw qxstd::CSerializationException("record 4 cut"); }, "record 4 cut", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            c.raise();
            ADD_FAILURE() << "nothing thrown";
        }
        catch (const qxstd::CException& error)
        {
            EXPECT_STREQ(error.what(), c.text);
            EXPECT_EQ(error.GetCode(), c.code);
            EXPECT_EQ(error.GetExtra(), 0u);
            const std::exception& plain = error;
            EXPECT_STREQ(plain.what(), c.text);
        }
    }
}
