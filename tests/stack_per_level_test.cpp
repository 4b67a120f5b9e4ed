// The stack that one level of nesting takes in this build, for the three
// deepest shapes (bench/nesting_shapes.h): each is evaluated in place at two
// depths on a thread whose stack was filled with a pattern first, and the
// bytes that the deeper run overwrote beyond the shallower, per extra level,
// must be within what the stack choice allows a level, on every processor
// and with every compiler and flag.
#include "limited_runs.h"
#include "nesting_shapes.h"

#include "driver/stack_choice.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

TEST(StackPerLevel, EveryShapeTakesNoMoreThanItsAllowance) {
    for (const nesting_shape &shape : deepest_shapes) {
        size_t per_level = measured_bytes_per_level(shape.argv);
        RecordProperty(shape.name, static_cast<int>(per_level));
        EXPECT_LE(per_level, stack_bytes_per_level) << shape.name;
        // Nor far more: a stack sized from the allowance stays within eight
        // times the need, so that an address space that holds the need holds
        // the stack asked for.
        EXPECT_GE(per_level * 8, stack_bytes_per_level) << shape.name;
    }
}

} // namespace
