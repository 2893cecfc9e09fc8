/*
 * Checks that pace_frame's first call waits 1000 ms on the fake clock.
 */
#include <gtest/gtest.h>

#include "main.h"
#include "testkit.h"

TEST(Pacing, FirstFrameIsHeldOneSecond)
{
    testkit::clock_set(5000);
    pace_frame();
    ASSERT_EQ(testkit::delays(), std::vector<uint32_t>{1000});
}
