/*
 * Checks that shutdown callbacks run in registration order, that an unregistered one is skipped,
 * and that the flag is set only by the notification. The child's exit code, 1 to 3, names the
 * failed step.
 */
#include <gtest/gtest.h>

#include <vector>

#include "RuntimeTestSupport.h"
#include "foundation/system/ProcessShutdown.h"

// The shutdown flag is one per process: the cases run in forked children.
TEST(ProcessShutdown, StopsTheRegisteredOnceInRegistrationOrder)
{
    ASSERT_EQ(0, qxtest::RunInChild([] {
        std::vector<int> stopped;
        qxhelper::RegisterShutdownStop([&] { stopped.push_back(1); });
        const auto dropped = qxhelper::RegisterShutdownStop([&] { stopped.push_back(2); });
        qxhelper::RegisterShutdownStop([&] { stopped.push_back(3); });
        qxhelper::UnregisterShutdownStop(dropped);
        if (qxhelper::IsProcessShuttingDown())
            return 1;
        qxhelper::NotifyProcessShutdown();
        // A second run would leave 1, 3, 1, 3.
        qxhelper::NotifyProcessShutdown();
        if (!qxhelper::IsProcessShuttingDown())
            return 2;
        return stopped == std::vector<int>{1, 3} ? 0 : 3;
    }));
}
