/*
 * Narrows the affinity to the first permitted CPU and expects UsableCores to drop to 1, then
 * restores the saved mask and expects its full CPU count again.
 */
#include "platform/com/usable_cores.h"

#include <gtest/gtest.h>

#include <sched.h>

TEST(UsableCores, FollowTheAffinityMask) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableCores(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(UsableCores(), uint32_t(CPU_COUNT(&before)));
}
