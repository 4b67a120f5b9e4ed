/*
 * Checks that one plain string gives status 0 and empty stderr.
 */
#include "harness.h"

#include <gtest/gtest.h>

TEST(Smoke, PlainStringIsTrue)
{
    run_result r = run_cond({"cond", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}
