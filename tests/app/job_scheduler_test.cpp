#include "app/job_scheduler.h"

#include <gtest/gtest.h>

// Each worker may use twice an even share of the cores, never more than the cores nor fewer than
// one thread: the last files of a batch go on faster, and a one-file run keeps every core.
TEST(WorkerThreadBudget, TwiceAnEvenShareWithinTheCores) {
    struct Row {
        uint32_t cores;
        size_t slots;
        uint32_t budget;
    } rows[] = {
        {15, 15, 2}, {15, 7, 4},  {15, 1, 15},
        {8, 3, 4},   {15, 40, 2}, // more slots than cores (--jobs 40)
        {1, 1, 1},   {1, 4, 1},   {2, 0, 2},
    };
    for (const Row& r : rows)
        EXPECT_EQ(WorkerThreadBudget(r.cores, r.slots), r.budget)
            << r.cores << " cores, " << r.slots << " slots";
}
