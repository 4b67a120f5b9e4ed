// Nesting under a stack limit, from none to 64 KiB, and where the main stack
// is smaller than its limit or no thread can be had: the program chooses
// the main stack or a thread of the size that the nesting needs, and every
// run has its value or its diagnostic, or "memory exhausted" where nothing
// can hold it, never a signal. The sizes scale to what the floor of this
// build still starts with under the limit.
#include "harness.h"
#include "in_process_run.h"
#include "limited_runs.h"
#include "nesting_shapes.h"

#include "support/sanitized_build.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int sanitized_depth_limit = 150000;

// Sizes of a cell: a fixed one, or one found from the largest that starts.
constexpr int largest = -1;
constexpr int middle = -2;        // 10,000, or half the largest when that is smaller
constexpr int below_largest = -3; // the largest less 1/16: a little more stack left over

struct shape_cells {
    shape s;
    std::vector<int> sizes;
};

const shape_cells every_shape[] = {
    {shape::nesting, {100, 1000, 2045, middle, largest}},
    {shape::chain, {4097, largest}},
    {shape::mixed, {1000, largest}},
    {shape::three_rule_chain, {largest}},
    {shape::deep_diagnostic, {100, largest}},
    {shape::flat_then_few_groups, {below_largest, largest}},
    {shape::flat_then_some_groups, {below_largest, largest}},
};

struct stack_limit_cell {
    stack_limit limit;
    shape_cells cells;
};

void PrintTo(const stack_limit_cell &cell, std::ostream *out) {
    *out << cell.limit.name << " " << shape_name(cell.cells.s);
}

std::vector<stack_limit_cell> stack_limit_cells() {
    std::vector<stack_limit_cell> cells;
    for (const stack_limit &limit : stack_limits)
        for (const shape_cells &shape_sizes : every_shape)
            cells.push_back({limit, shape_sizes});
    return cells;
}

std::string cell_name(const testing::TestParamInfo<stack_limit_cell> &info) {
    std::string name = std::string(info.param.limit.name) + "_" + shape_name(info.param.cells.s);
    for (char &c : name)
        if (c == ' ' || c == '-')
            c = '_';
    return name;
}

int cell_size(int size, int largest_size) {
    switch (size) {
    case largest:
        return largest_size;
    case middle:
        return std::min(10000, largest_size / 2);
    case below_largest:
        return largest_size - largest_size / 16;
    default:
        // Near the edge the kernel's random shift of the stack top decides
        // whether a fixed size starts at all.
        return std::min(size, largest_size);
    }
}

class StackLimit : public testing::TestWithParam<stack_limit_cell> {};

// A shape at fixed sizes and at the largest that starts: its value or its
// diagnostic, never a signal. A thread's stack is not bound by RLIMIT_STACK,
// so where the main stack is too small the run still has its answer. Each
// shape under each limit is a test of its own, so that they run in parallel.
TEST_P(StackLimit, EveryShapeHasItsValue) {
    SKIP_UNDER_A_WRAPPER(wrapper_takes_the_stack);
    SKIP_UNLESS_SAME_BUILD();
    const stack_limit &limit = GetParam().limit;
    const shape s = GetParam().cells.s;
    rlimit stack;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    if (stack.rlim_max != RLIM_INFINITY &&
        (limit.bytes == RLIM_INFINITY || limit.bytes > stack.rlim_max))
        GTEST_SKIP() << "the hard stack limit of this test, " << stack.rlim_max
                     << " bytes, is below " << limit.name;
    child_limits limits;
    limits.stack = limit.bytes;
    SKIP_UNLESS_LIMITS_HOLD(limits);
    if (!floor_starts({"cond", "x"}, limits))
        GTEST_SKIP() << "no program of this build starts under a stack limit of " << limit.name
                     << " (a sanitizer runtime needs more)";

    int largest_size = largest_starting_size(s, limits);
    // AddressSanitizer warns on stderr at a call that does not return once
    // a stack holds more than 64 MiB, which some 200,000 levels take.
    if (sanitized_build && s != shape::chain && largest_size > sanitized_depth_limit) {
        std::printf("  %s of %d under %s: cut to %d levels in a sanitized build\n", shape_name(s),
                    largest_size, limit.name, sanitized_depth_limit);
        largest_size = sanitized_depth_limit;
    }
    for (int size : GetParam().cells.sizes) {
        size = cell_size(size, largest_size);
        SCOPED_TRACE(std::string(shape_name(s)) + " of " + std::to_string(size));
        // The deepest operator takes the locale, which loads its files
        // there, and quotes its operand.
        bool diagnostic = s == shape::deep_diagnostic;
        run_result run =
            run_cond(shaped(s, size), {std::string("LC_ALL=") + (diagnostic ? "C.UTF-8" : "C")},
                     {.limits = limits});
        expect_outcome(run, diagnostic ? 2 : 0,
                       diagnostic ? "cond: invalid integer `\xc3\xa9'\n" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, StackLimit, testing::ValuesIn(stack_limit_cells()), cell_name);

// A vector that fills the stack but for a little, and a few groups after it:
// the room left is what the stack limit gives less the vector and the frames
// above the evaluation, and the stack each group takes and the reserve below
// the deepest are what that room must hold. Without the random shift of the
// stack top the room is the same in every run, so the vector can come within
// a page of the largest that starts, and be cut by half a KiB at a time.
struct flat_prefix_case {
    const char *name;
    int groups;
    std::vector<std::string> inner;
    const char *locale;
    int status;
    std::string err;
};

const flat_prefix_case flat_prefix_cases[] = {
    {"one_group", 1, {"x", "-a", "y"}, "C", 0, ""},
    {"few_groups", few_groups, {"x", "-a", "y"}, "C", 0, ""},
    {"one_group_diagnostic",
     1,
     {"1", "-eq", "\xc3\xa9"},
     "C.UTF-8",
     2,
     "cond: invalid integer `\xc3\xa9'\n"},
    {"few_groups_diagnostic",
     few_groups,
     {"1", "-eq", "\xc3\xa9"},
     "C.UTF-8",
     2,
     "cond: invalid integer `\xc3\xa9'\n"},
};

void PrintTo(const flat_prefix_case &c, std::ostream *out) {
    *out << c.name;
}

std::vector<std::string> flat_prefix_vector(const flat_prefix_case &c, int chain_size) {
    std::vector<std::string> argv = {"cond"};
    append_chain(argv, chain_size);
    argv.emplace_back("-a");
    std::vector<std::string> group = nested(c.groups, c.inner, c.groups);
    argv.insert(argv.end(), group.begin() + 1, group.end());
    return argv;
}

class FlatPrefix : public testing::TestWithParam<std::tuple<stack_limit, flat_prefix_case>> {};

TEST_P(FlatPrefix, EveryRoomLeftHasTheValue) {
    SKIP_UNDER_A_WRAPPER(wrapper_takes_the_stack);
    SKIP_UNLESS_SAME_BUILD();
    const stack_limit &limit = std::get<0>(GetParam());
    const flat_prefix_case &c = std::get<1>(GetParam());
    rlimit stack;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    if (stack.rlim_max != RLIM_INFINITY && limit.bytes > stack.rlim_max)
        GTEST_SKIP() << "the hard stack limit of this test, " << stack.rlim_max
                     << " bytes, is below " << limit.name;
    child_limits limits;
    limits.stack = limit.bytes;
    limits.fixed_layout = true;
    SKIP_UNLESS_LIMITS_HOLD(limits);
    if (!floor_starts({"cond", "x"}, limits))
        GTEST_SKIP() << "no program of this build starts under a stack limit of " << limit.name
                     << " (a sanitizer runtime needs more)";

    // From 4 KiB below the largest vector that the floor starts with down,
    // half a KiB at a time: cond's choice of a stack takes a little more than
    // the floor's whole run, and in a static build that is all there is left
    // at the edge. Where a vector's end meets a page boundary a shorter one
    // may fail to start where a longer one starts: only sizes that the floor
    // starts with count, and most do.
    const int chain_step = 48; // 24 pairs "-a" "x", 504 bytes of vector
    const int steps = 96;
    int largest = largest_size_where(
        [&](int size) { return floor_starts(flat_prefix_vector(c, size), limits); }, 64);
    int sizes_run = 0;
    for (int k = 8; k < 8 + steps && largest - k * chain_step > 0; k++) {
        int size = largest - k * chain_step;
        std::vector<std::string> argv = flat_prefix_vector(c, size);
        if (!floor_starts(argv, limits))
            continue;
        sizes_run++;
        SCOPED_TRACE("a chain of " + std::to_string(size) + " under " + limit.name);
        expect_outcome(run_cond(argv, {std::string("LC_ALL=") + c.locale}, {.limits = limits}),
                       c.status, c.err);
    }
    EXPECT_GT(sizes_run, steps / 2);
}

INSTANTIATE_TEST_SUITE_P(Limits, FlatPrefix,
                         testing::Combine(testing::ValuesIn(stack_limits, stack_limits + 4),
                                          testing::ValuesIn(flat_prefix_cases)),
                         [](const testing::TestParamInfo<FlatPrefix::ParamType> &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A run without a group has no guard until it loads a locale, so every
// diagnostic it writes must need no more stack than the floor, which takes
// the locale and exits, or end in the guard: where the floor starts, cond
// writes its line, or "memory exhausted", and no signal ends it. Under a
// 64 KiB stack limit, the layout fixed, an environment that grows by 24 bytes
// at a time (the stack pointer at start moves by 16) brings the room left
// below the vector down across the last KiB in which the floor starts. The
// floor's path is longer than cond's, and its vector takes that much less
// room: cond's environment makes up the difference, so that both start with
// the same room. With LC_ALL naming C nothing is loaded; in C.UTF-8, or with
// no locale variable at all, the locale is loaded deep in the diagnostic.
struct unguarded_diagnostic {
    std::vector<std::string> argv;
    std::string err;
};

const unguarded_diagnostic unguarded_diagnostics[] = {
    {{"cond", "it's", "-eq", "1"}, "cond: invalid integer `it\\'s'\n"},
    {{"cond", "-l", "x", "-eq", "it's"}, "cond: invalid integer `it\\'s'\n"},
    {{"cond", "x", "-eq", "1", "-a", "y"}, "cond: invalid integer `x'\n"},
    {{"cond", "-l", "x", "-nt", "y"}, "cond: -nt does not accept -l\n"},
    {{"cond", "s", "t"}, "cond: missing argument after `t'\n"},
};

TEST(StackLimit, DiagnosticWithoutGroupWhereTheFloorStarts) {
    SKIP_UNDER_A_WRAPPER(wrapper_takes_the_stack);
    SKIP_UNLESS_SAME_BUILD();
    if (sanitized_build)
        GTEST_SKIP() << sanitizer_at_the_stacks_edge;
    child_limits limits;
    limits.stack = rlim_t{64} << 10;
    limits.fixed_layout = true;
    SKIP_UNLESS_LIMITS_HOLD(limits);
    if (!floor_starts({"cond", "x"}, limits))
        GTEST_SKIP() << "no program of this build starts under a stack limit of 64 KiB"
                     << " (a sanitizer runtime needs more)";
    const size_t floor_path = std::strlen(FLOOR_PATH);
    const size_t cond_path_length = std::strlen(cond_path());
    ASSERT_GE(floor_path, cond_path_length);
    const size_t made_up = floor_path - cond_path_length;
    const char *const locale_variables[] = {"LC_ALL=C", "LC_ALL=C.UTF-8", nullptr};
    for (const char *locale_variable : locale_variables)
        for (const unguarded_diagnostic &c : unguarded_diagnostics) {
            SCOPED_TRACE(shown_args(c.argv) + " with " +
                         (locale_variable != nullptr ? locale_variable : "no locale variable"));
            auto environment = [locale_variable](size_t padding) {
                std::vector<std::string> variables = {"PAD=" + std::string(padding, 'x')};
                if (locale_variable != nullptr)
                    variables.emplace_back(locale_variable);
                return variables;
            };
            auto floor_starts_with = [&](size_t padding) {
                return floor_starts(c.argv, limits, environment(padding));
            };
            size_t starts = 0;
            size_t fails = size_t{64} << 10;
            ASSERT_TRUE(floor_starts_with(starts));
            while (fails - starts > 1) {
                size_t middle = starts + (fails - starts) / 2;
                if (floor_starts_with(middle))
                    starts = middle;
                else
                    fails = middle;
            }
            const size_t step = 24;
            const size_t scanned = size_t{1} << 10;
            int sizes_run = 0;
            for (size_t padding = starts + 4 * step; padding + scanned > starts && padding >= step;
                 padding -= step) {
                if (!floor_starts_with(padding))
                    continue;
                sizes_run++;
                run_result run =
                    run_cond(c.argv, environment(padding + made_up), {.limits = limits});
                SCOPED_TRACE(std::to_string(padding) +
                             " bytes of environment padding, the floor's edge at " +
                             std::to_string(starts));
                ASSERT_FALSE(run.refused);
                EXPECT_EQ(run.signal, 0);
                EXPECT_EQ(run.status, 2);
                const std::string memory_exhausted = "cond: memory exhausted\n";
                EXPECT_EQ(run.err, run.err == memory_exhausted ? memory_exhausted : c.err);
            }
            EXPECT_GT(sizes_run, static_cast<int>(scanned / step / 2));
        }
}

TEST(ProcessLimit, NoThreadStillGivesTheValue) {
    if (sanitized_build)
        GTEST_SKIP() << "the leak checker of a sanitized build needs a thread of its own at exit";
    struct cell {
        const char *name;
        rlim_t stack;
        std::vector<std::string> argv;
        int status;
    };
    const int held_depth = sanitized_build ? 10000 : 40000;
    const cell cells[] = {
        // Flat: the value, on the main stack.
        {"operand chain", rlim_t{8} << 20, operand_parenthesis_chain(), 0},
        // Nesting that the main stack holds, though not by the count of "(":
        {"nesting in 8 MiB", rlim_t{8} << 20, nested(held_depth, {"x", "-a", ""}, held_depth), 1},
        // and nesting that it cannot hold: the guard ends it.
        {"nesting in 256 KiB", rlim_t{256} << 10, nested(5000, {"x", "-a", "y"}, 5000), 2},
    };
    child_limits smallest;
    smallest.stack = rlim_t{256} << 10;
    SKIP_UNLESS_LIMITS_HOLD(smallest);
    // A program that needs a thread before main, as an emulator such as
    // qemu-user does for itself, cannot start at all with one process.
    run_result floor = run_cond(
        {"cond", "x"}, {"LC_ALL=C"},
        {.program = floor_path_for_anyone(), .prepare = [] { return one_process_for_the_user(); }});
    if (floor.refused || floor.signal != 0 || floor.status != 0)
        GTEST_SKIP() << "no program of this build starts with one process for its user (status "
                     << floor.status << ", signal " << floor.signal << ", stderr \""
                     << visible(floor.err) << "\")";
    for (const cell &c : cells) {
        SCOPED_TRACE(c.name);
        // The last cell alone needs the limit to bind the main stack.
        if (c.status == 2)
            SKIP_UNDER_A_WRAPPER(wrapper_takes_the_stack);
        rlimit stack_limit = {c.stack, c.stack};
        run_result run =
            run_cond(c.argv, {"LC_ALL=C"}, {.copy_for_anyone = true, .prepare = [&stack_limit] {
                                                return setrlimit(RLIMIT_STACK, &stack_limit) == 0 &&
                                                       one_process_for_the_user();
                                            }});
        if (c.status == 2)
            expect_outcome(run, 2, "cond: memory exhausted\n");
        else
            expect_outcome(run, c.status, "");
    }
}

// A main stack smaller than its limit says, which the program cannot see: a
// mapping just below the stack stops its growth (the kernel keeps a gap of up
// to 1 MiB above a mapping), and nesting that the limit would hold runs into
// it. The run ends with "memory exhausted" and its exit handlers run.
TEST(Nesting, StackSmallerThanItsLimitIsMemoryExhausted) {
    rlimit stack;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    const rlim_t limit = rlim_t{64} << 20;
    if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < limit)
        GTEST_SKIP() << "the hard stack limit of this test is below 64 MiB";
    child_limits limits;
    limits.stack = limit;
    SKIP_UNLESS_LIMITS_HOLD(limits);
    run_result run = run_expression_in_child(nested(20000, {"x", "-a", "y"}, 20000), [&] {
        stack.rlim_cur = limit;
        if (setrlimit(RLIMIT_STACK, &stack) != 0)
            return false;
        uintptr_t stack_start = main_stack_start();
        const uintptr_t blocker_size = 4096;
        uintptr_t blocker = stack_start - (uintptr_t{1} << 20) - (uintptr_t{64} << 10);
        return stack_start != 0 &&
               mmap(reinterpret_cast<void *>(blocker), blocker_size, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) != MAP_FAILED;
    });
    ASSERT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, main_stack_found ? 2 : 0);
    EXPECT_EQ(run.err, main_stack_found ? "cond: memory exhausted\n" : "");
    EXPECT_EQ(run.out, exit_handler_ran);
}

} // namespace
