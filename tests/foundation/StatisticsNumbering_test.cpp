// The numbers the registry of event identities gives count from the start of
// the process, which the other statistics tests have used by then: this one
// keeps a program of its own (tests/foundation/CMakeLists.txt).
#include <gtest/gtest.h>

#include "foundation/statistics/ClientStatisticsEvent.h"
#include "foundation/statistics/StatisticsEvent.h"

using qxclientbase::ClientStatisticsEvent;
using qxhelper::StatisticsEvent;

TEST(StatisticsEvents, IdentitiesAreNumberedInOrderOfRegistration)
{
    // The registry starts with the identity of four empty codes as number 0.
    ClientStatisticsEvent login("GUIB", "ACC", "LOGIN");
    ClientStatisticsEvent create("GUIB", "ACC", "CREATE");
    ClientStatisticsEvent again("GUIB", "ACC", "LOGIN");
    EXPECT_EQ(login.GetRegistrationNumber(), 1u);
    EXPECT_EQ(create.GetRegistrationNumber(), 2u);
    EXPECT_EQ(again.GetRegistrationNumber(), 1u);

    StatisticsEvent partial("QX", "", "ACC", "X");
    EXPECT_EQ(partial.GetRegistrationNumber(), 0u);
    EXPECT_EQ(partial.GetProperties().at("L"), "");
}
