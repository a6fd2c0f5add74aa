#include <gtest/gtest.h>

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
