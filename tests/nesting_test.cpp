// Groups nested as deep as the kernel lets an argument vector reach: every
// "(" is a level of recursion, far more than the main thread's stack holds.
#include "fixture.h"
#include "harness.h"
#include "in_process_run.h"
#include "shared_helpers.h"
#include "test_locales.h"

#include "cond_config.h"

#include "driver/stack_choice.h"
#include "eval/cursor.h"
#include "eval/parser.h"
#include "support/sanitized_build.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int without_closing = -1000000000;

struct nesting_case {
    const char *name;
    std::vector<std::string> inner;
    int closing_offset; // closing parentheses: depth + this, none when negative
    int status;
    std::string err;
};

// At every depth from 3 on, the innermost groups are read by the rules by
// count: "( ( x )" leaves "( x" to the three-argument rule, hence the
// binary-operator message for a lone "x", while "x -a y" inside makes the
// innermost group a count-3 conjunction that every outer level passes on.
const std::vector<nesting_case> &nesting_cases() {
    static const std::vector<nesting_case> cases = {
        {"conjunction_true", {"x", "-a", "y"}, 0, 0, ""},
        {"conjunction_false", {"x", "-a", ""}, 0, 1, ""},
        {"negated_inside", {"!", "x", "-a", "y"}, 0, 1, ""},
        {"lone_string", {"x"}, 0, 2, "cond: (: binary operator expected\n"},
        {"one_closing_short", {"x", "-a", "y"}, -1, 2, "cond: ')' expected\n"},
        {"one_closing_extra", {"x", "-a", "y"}, 1, 2, "cond: extra argument `)'\n"},
        {"no_closing", {"x", "-a", "y"}, without_closing, 2, "cond: ')' expected\n"},
        {"only_opening", {}, without_closing, 2, "cond: (: binary operator expected\n"},
        {"stray_operand", {"x", "-a", "y", "z"}, 0, 2, "cond: ')' expected, found z\n"},
        {"unknown_dash_pair", {"x", "-a", "-1"}, 0, 2, "cond: -1: unary operator expected\n"},
    };
    return cases;
}

std::vector<std::string> case_argv(const nesting_case &c, int depth) {
    int closing = depth + c.closing_offset;
    return nested(depth, c.inner, closing < 0 ? 0 : closing);
}

// Runs argv as run_cond does, or reports false when the kernel refuses a
// vector that long.
bool run_unless_too_long(const std::vector<std::string> &argv, run_result &result) {
    forked_run run = run_forked(cond_path(), argv, {"LC_ALL=C", "PATH=/usr/bin:/bin"});
    if (run.refused)
        return false;
    result = run.result;
    return true;
}

void expect_outcome(const nesting_case &c, int depth, const run_result &r) {
    EXPECT_EQ(r.signal, 0) << c.name << " at depth " << depth;
    EXPECT_EQ(r.status, c.status) << c.name << " at depth " << depth;
    EXPECT_EQ(r.err, c.err) << c.name << " at depth " << depth;
    EXPECT_EQ(r.out, "") << c.name << " at depth " << depth;
}

// The largest size for which holds is true, when it is true up to some size
// and false beyond: found by doubling from first and then halving the
// interval.
int largest_size_where(const std::function<bool(int)> &holds, int first) {
    int holds_at = 0;
    int fails_at = first;
    while (holds(fails_at)) {
        holds_at = fails_at;
        fails_at *= 2;
        if (fails_at > 100000000)
            throw std::runtime_error("no size is too large");
    }
    while (fails_at - holds_at > 1) {
        int middle = holds_at + (fails_at - holds_at) / 2;
        if (holds(middle))
            holds_at = middle;
        else
            fails_at = middle;
    }
    return holds_at;
}

// The largest depth of the "lone_string" vector that the kernel delivers.
// Every run on the way must already give the right outcome.
int largest_deliverable_depth() {
    const nesting_case &lone = nesting_cases()[3];
    return largest_size_where(
        [&lone](int depth) {
            run_result r;
            if (!run_unless_too_long(case_argv(lone, depth), r))
                return false;
            expect_outcome(lone, depth, r);
            return true;
        },
        10000);
}

class NestingDepth : public testing::TestWithParam<int> {};

TEST_P(NestingDepth, EveryCaseHasItsOutcome) {
    int depth = GetParam();
    for (const nesting_case &c : nesting_cases())
        expect_outcome(c, depth, run_cond(case_argv(c, depth)));
}

INSTANTIATE_TEST_SUITE_P(Depths, NestingDepth, testing::Values(3, 1000, 2046, 2047, 10000));

TEST(Nesting, ShallowDepthsFollowTheRulesByCount) {
    // Depth 2 of "( ( x ) )" is the two-argument rule on "( x".
    run_result r = run_cond(nested(2, {"x"}, 2));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "cond: missing argument after `)'\n");
    r = run_cond(nested(1, {"x"}, 1));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Nesting, LargestDepthTheKernelDelivers) {
    int largest = largest_deliverable_depth();
    ASSERT_GT(largest, 50000) << "the kernel takes far fewer arguments than expected";
    RecordProperty("largest_depth", largest);
    for (const nesting_case &c : nesting_cases()) {
        // Vectors with more inner arguments lose a few levels to the limit.
        int depth = largest;
        run_result r;
        while (!run_unless_too_long(case_argv(c, depth), r))
            depth--;
        ASSERT_GT(depth, largest - 10) << c.name;
        expect_outcome(c, depth, r);
    }
}

// The stack that one level takes in this build, for the three deepest shapes:
// each is evaluated in place at two depths on a thread whose stack was filled
// with a pattern first, and the bytes that the deeper run overwrote beyond
// the shallower, per extra level, must be within what the stack choice
// allows a level, on every processor and with every compiler and flag.
struct per_level_probe {
    std::vector<std::string> words;
    std::vector<char *> args;
    unsigned char *stack = nullptr;
    size_t stack_size = 0;
};

constexpr unsigned char stack_pattern = 0xa5;

void *evaluate_probe(void *) {
    eval_by_count(cursor.arg_count - 1);
    return nullptr;
}

size_t stack_used(per_level_probe &probe, const std::vector<std::string> &argv) {
    probe.words = argv;
    probe.args.clear();
    for (std::string &word : probe.words)
        probe.args.push_back(word.data());
    probe.args.push_back(nullptr);
    cursor.args = probe.args.data();
    cursor.arg_count = static_cast<int>(probe.words.size());
    cursor.next_arg = 1;
    std::memset(probe.stack, stack_pattern, probe.stack_size);
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstack(&attributes, probe.stack, probe.stack_size) != 0 ||
        pthread_create(&thread, &attributes, evaluate_probe, nullptr) != 0 ||
        pthread_join(thread, nullptr) != 0)
        throw std::runtime_error("no thread for the probe");
    pthread_attr_destroy(&attributes);
    size_t untouched = 0;
    while (untouched < probe.stack_size && probe.stack[untouched] == stack_pattern)
        untouched++;
    return probe.stack_size - untouched;
}

std::vector<std::string> three_rule_chain(int levels) {
    std::vector<std::string> argv = {"cond"};
    argv.emplace_back("(");
    argv.emplace_back("x");
    for (int k = 1; k < levels; k++)
        argv.insert(argv.end(), {"-a", "(", ")"});
    argv.insert(argv.end(), {"-a", "y"});
    argv.insert(argv.end(), static_cast<size_t>(levels), ")");
    return argv;
}

std::vector<std::string> alternating_four_rule(int levels) {
    std::vector<std::string> argv = {"cond"};
    for (int k = 0; k < levels / 2; k++)
        argv.insert(argv.end(), {"(", "!", "x", "-a", "(", ")", "-a"});
    argv.emplace_back("y");
    argv.insert(argv.end(), static_cast<size_t>(levels), ")");
    return argv;
}

// What one level of shape takes in this build, measured as above.
size_t measured_bytes_per_level(std::vector<std::string> (*shape)(int)) {
    per_level_probe probe;
    probe.stack_size = size_t{64} << 20;
    void *memory =
        mmap(nullptr, probe.stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::runtime_error("no memory for the probe's stack");
    probe.stack = static_cast<unsigned char *>(memory);
    const int shallow = 4000;
    const int deep = 8000;
    size_t extra = stack_used(probe, shape(deep)) - stack_used(probe, shape(shallow));
    munmap(memory, probe.stack_size);
    return extra / (deep - shallow);
}

std::vector<std::string> plain_nesting(int levels) {
    return nested(levels, {"x", "-a", "y"}, levels);
}

TEST(StackPerLevel, EveryShapeTakesNoMoreThanItsAllowance) {
    const struct {
        const char *name;
        std::vector<std::string> (*argv)(int);
    } shapes[] = {
        {"nesting", plain_nesting},
        {"three-argument rule chain", three_rule_chain},
        {"group alternating with the four-argument rule", alternating_four_rule},
    };
    for (const auto &shape : shapes) {
        size_t per_level = measured_bytes_per_level(shape.argv);
        RecordProperty(shape.name, static_cast<int>(per_level));
        EXPECT_LE(per_level, stack_bytes_per_level) << shape.name;
        // Nor far more: a stack sized from the allowance stays within eight
        // times the need, so that an address space that holds the need holds
        // the stack asked for.
        EXPECT_GE(per_level * 8, stack_bytes_per_level) << shape.name;
    }
}

// The run was delivered and ended with status and exactly err, not a signal.
void expect_limited_outcome(const forked_run &run, int status, const std::string &err) {
    ASSERT_FALSE(run.refused);
    EXPECT_EQ(run.result.signal, 0);
    EXPECT_EQ(run.result.status, status);
    EXPECT_EQ(run.result.err, err);
}

// The run was delivered and ended with its value (status and no diagnostic),
// or, where the memory cannot hold its nesting, with "memory exhausted";
// never with a signal.
void expect_value_or_memory_exhausted(const forked_run &run, int status) {
    ASSERT_FALSE(run.refused);
    EXPECT_EQ(run.result.signal, 0);
    if (run.result.status == 2) {
        EXPECT_EQ(run.result.err, "cond: memory exhausted\n");
    } else {
        EXPECT_EQ(run.result.status, status);
        EXPECT_EQ(run.result.err, "");
    }
}

TEST(Nesting, NoRoomForTheStackIsMemoryExhausted) {
    if (sanitized_build)
        GTEST_SKIP() << "the sanitizer runtime cannot start in a limited address space";
    // 100,000 levels take a stack of some 10 to 20 MiB, near what the limit
    // leaves; the program itself runs in far less, as the shallow run shows.
    child_limits limits;
    limits.stack = rlim_t{8} << 20;
    limits.address_space = rlim_t{24} << 20;
    SKIP_UNLESS_LIMITS_HOLD(limits);
    forked_run shallow = run_limited(cond_path(), nested(1000, {"x", "-a", "y"}, 1000), limits);
    expect_limited_outcome(shallow, 0, "");
    forked_run deep = run_limited(cond_path(), nested(100000, {"x", "-a", "y"}, 100000), limits);
    expect_value_or_memory_exhausted(deep, 0);
}

// The locale that a result on the evaluation thread takes (a signed operand,
// "-t" with a sign) is the one in which the main thread then decides: after
// the groups, a left-over 0xE9 is printable in Latin-1 and quoted as it is.
// The run evaluates on a thread under a 256 KiB stack at 3,000 levels, and
// at one level where the C library cannot say where the main stack begins.
TEST(CompiledLocaleOnThread, MainThreadDecidesInTheLocaleTheThreadTook) {
    SKIP_UNLESS_SAME_BUILD();
    std::string locpath;
    std::string why_not = prepare_program_locale(test_locale_named("en_US.ISO-8859-1"), locpath);
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    struct row {
        int depth;
        rlim_t stack;
        std::vector<std::string> inner;
    };
    const row rows[] = {
        {3000, rlim_t{256} << 10, {"-0", "-eq", "0"}},
        {3000, rlim_t{256} << 10, {"x", "-a", "!", "-t", "-1"}},
        {1, rlim_t{8} << 20, {"-0", "-eq", "0"}},
        {1, rlim_t{8} << 20, {"x", "-a", "!", "-t", "-1"}},
    };
    child_limits thread_limits;
    thread_limits.stack = rows[0].stack;
    SKIP_UNLESS_LIMITS_HOLD(thread_limits) << "; the nesting would not reach the evaluation thread";
    for (const row &r : rows) {
        std::vector<std::string> argv = nested(r.depth, r.inner, r.depth);
        argv.emplace_back("\xe9");
        SCOPED_TRACE(std::to_string(r.depth) + " groups around" + shown_args(r.inner));
        child_limits limits;
        limits.stack = r.stack;
        forked_run run =
            run_limited(cond_path(), argv, limits, {"LC_ALL=en_US.ISO-8859-1", locpath});
        expect_limited_outcome(run, 2, "cond: extra argument `\xe9'\n");
    }
}

// Shapes of true expressions whose size the tests scale to a limit.
enum class shape {
    nesting,          // size groups around "x -a y"
    chain,            // "x -a x ... x", size arguments (rounded down to odd)
    mixed,            // a chain of size, "-a", nesting of size, "-a", a chain of size
    three_rule_chain, // size groups, each read by the three-argument rule: the deepest frames
    deep_diagnostic,  // size groups around "1 -eq é": the locale taken and an operand quoted
    // A chain of size, "-a", then few or some groups around "x -a y": a vector
    // that takes most of the stack, and nesting that the rest may not hold.
    flat_then_few_groups,
    flat_then_some_groups,
};

constexpr int few_groups = 63;
constexpr int some_groups = 300;

const char *shape_name(shape s) {
    switch (s) {
    case shape::nesting:
        return "nesting";
    case shape::chain:
        return "chain";
    case shape::mixed:
        return "mixed";
    case shape::three_rule_chain:
        return "three-rule chain";
    case shape::deep_diagnostic:
        return "deep diagnostic";
    case shape::flat_then_few_groups:
        return "flat then few groups";
    case shape::flat_then_some_groups:
        return "flat then some groups";
    }
    return "?";
}

void append_chain(std::vector<std::string> &argv, int size) {
    argv.emplace_back("x");
    for (int k = 1; k + 1 < size; k += 2) {
        argv.emplace_back("-a");
        argv.emplace_back("x");
    }
}

// "( x -a ( ) -a ( ) ... -a y ) ) ... )": every group's contents end three
// arguments on, at the ")" that opens the next level's contents, so each
// level goes through the three-argument rule into the general grammar.
void append_three_rule_chain(std::vector<std::string> &argv, int size) {
    argv.emplace_back("(");
    argv.emplace_back("x");
    for (int k = 1; k < size; k++) {
        argv.emplace_back("-a");
        argv.emplace_back("(");
        argv.emplace_back(")");
    }
    argv.emplace_back("-a");
    argv.emplace_back("y");
    argv.insert(argv.end(), static_cast<size_t>(size), ")");
}

std::vector<std::string> shaped(shape s, int size) {
    std::vector<std::string> argv = {"cond"};
    switch (s) {
    case shape::nesting:
        return nested(size, {"x", "-a", "y"}, size);
    case shape::chain:
        append_chain(argv, size);
        break;
    case shape::mixed: {
        append_chain(argv, size);
        argv.emplace_back("-a");
        std::vector<std::string> group = nested(size, {"x", "-a", "y"}, size);
        argv.insert(argv.end(), group.begin() + 1, group.end());
        argv.emplace_back("-a");
        append_chain(argv, size);
        break;
    }
    case shape::three_rule_chain:
        append_three_rule_chain(argv, size);
        break;
    case shape::deep_diagnostic:
        return nested(size, {"1", "-eq", "\xc3\xa9"}, size);
    case shape::flat_then_few_groups:
    case shape::flat_then_some_groups: {
        append_chain(argv, size);
        argv.emplace_back("-a");
        int groups = s == shape::flat_then_few_groups ? few_groups : some_groups;
        std::vector<std::string> group = nested(groups, {"x", "-a", "y"}, groups);
        argv.insert(argv.end(), group.begin() + 1, group.end());
        break;
    }
    }
    return argv;
}

// The largest size of the shape that the kernel delivers under the limits and
// that a C program that does what every run of cond does starts with, less
// 12 KiB of vector: near the edge the kernel's random shift of the stack top
// (up to 8 KiB) and its rounding to pages decide whether any program starts.
int largest_starting_size(shape s, const child_limits &limits) {
    int starts = largest_size_where(
        [s, &limits](int size) { return floor_starts(shaped(s, size), limits); }, 64);
    const size_t edge = vector_bytes(shaped(s, starts));
    int size = starts;
    while (size > 0 && vector_bytes(shaped(s, size)) + 12 * 1024 > edge)
        size -= size / 64 + 1;
    return size;
}

constexpr int sanitized_depth_limit = 150000;

struct stack_limit {
    const char *name;
    rlim_t bytes;
};

const stack_limit stack_limits[] = {
    {"64KiB", rlim_t{64} << 10}, {"128KiB", rlim_t{128} << 10}, {"256KiB", rlim_t{256} << 10},
    {"1MiB", rlim_t{1} << 20},   {"8MiB", rlim_t{8} << 20},     {"unlimited", RLIM_INFINITY},
};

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
        forked_run run = run_limited(cond_path(), shaped(s, size), limits,
                                     {std::string("LC_ALL=") + (diagnostic ? "C.UTF-8" : "C")});
        expect_limited_outcome(run, diagnostic ? 2 : 0,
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

void PrintTo(const stack_limit &limit, std::ostream *out) {
    *out << limit.name;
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
        expect_limited_outcome(
            run_limited(cond_path(), argv, limits, {std::string("LC_ALL=") + c.locale}), c.status,
            c.err);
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
                forked_run run =
                    run_limited(cond_path(), c.argv, limits, environment(padding + made_up));
                SCOPED_TRACE(std::to_string(padding) +
                             " bytes of environment padding, the floor's edge at " +
                             std::to_string(starts));
                ASSERT_FALSE(run.refused);
                EXPECT_EQ(run.result.signal, 0);
                EXPECT_EQ(run.result.status, 2);
                const std::string memory_exhausted = "cond: memory exhausted\n";
                EXPECT_EQ(run.result.err,
                          run.result.err == memory_exhausted ? memory_exhausted : c.err);
            }
            EXPECT_GT(sizes_run, static_cast<int>(scanned / step / 2));
        }
}

// The largest address-space limit that floor_address_space_need tries.
constexpr rlim_t largest_address_space_tried = rlim_t{1} << 30;

// The limits with an address-space limit as the search below sets one, to
// see before the search whether such limits hold here at all.
child_limits with_an_address_space_limit(child_limits limits) {
    limits.address_space = largest_address_space_tried;
    return limits;
}

// The smallest address-space limit, to 64 KiB, under which the floor program
// starts with argv.
rlim_t floor_address_space_need(const std::vector<std::string> &argv, child_limits limits) {
    rlim_t starts = largest_address_space_tried;
    rlim_t fails = 0;
    while (starts - fails > (rlim_t{64} << 10)) {
        rlim_t middle = fails + (starts - fails) / 2;
        limits.address_space = middle;
        if (floor_starts(argv, limits))
            starts = middle;
        else
            fails = middle;
    }
    return starts;
}

// A flat chain as long as the kernel takes needs no stack beyond the main
// one and no memory that grows with it: it runs where the floor program runs,
// give or take the size of the program itself.
TEST(AddressSpaceLimit, LongestChainRunsJustAboveTheFloorsNeed) {
    SKIP_UNLESS_SAME_BUILD();
    if (sanitized_build)
        GTEST_SKIP() << "the sanitizer runtime cannot start in a limited address space";
    child_limits limits;
    limits.stack = rlim_t{8} << 20;
    SKIP_UNLESS_LIMITS_HOLD(with_an_address_space_limit(limits));
    std::vector<std::string> argv =
        shaped(shape::chain, largest_starting_size(shape::chain, limits));
    ASSERT_GT(argv.size(), 150000u);
    limits.address_space = floor_address_space_need(argv, limits) + (rlim_t{512} << 10);
    forked_run run = run_limited(cond_path(), argv, limits);
    expect_limited_outcome(run, 0, "");
}

// A deep group needs a thread stack that a tight address space cannot give:
// "memory exhausted", never a signal; with room for it, the value.
TEST(AddressSpaceLimit, DeepNestingGetsItsStackOrMemoryExhausted) {
    SKIP_UNLESS_SAME_BUILD();
    if (sanitized_build)
        GTEST_SKIP() << "the sanitizer runtime cannot start in a limited address space";
    child_limits limits;
    limits.stack = rlim_t{8} << 20;
    SKIP_UNLESS_LIMITS_HOLD(with_an_address_space_limit(limits));
    std::vector<std::string> argv =
        shaped(shape::nesting, largest_starting_size(shape::nesting, limits));
    rlim_t floor_need = floor_address_space_need(argv, limits);

    limits.address_space = floor_need + (rlim_t{1} << 20);
    forked_run tight = run_limited(cond_path(), argv, limits);
    expect_limited_outcome(tight, 2, "cond: memory exhausted\n");

    limits.address_space = floor_need + (rlim_t{64} << 20);
    forked_run roomy = run_limited(cond_path(), argv, limits);
    expect_limited_outcome(roomy, 0, "");
}

// The bytes that the loadable segments of an ELF file of one class take in
// memory, rounded to pages; 0 when its headers cannot be read.
template <typename file_header, typename program_header> size_t loadable_bytes(FILE *file) {
    file_header header;
    size_t total = 0;
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(&header, sizeof header, 1, file) != 1 ||
        header.e_phentsize != sizeof(program_header))
        return 0;
    for (int k = 0; k < header.e_phnum; k++) {
        program_header segment;
        if (std::fseek(file, static_cast<long>(header.e_phoff + k * sizeof segment), SEEK_SET) !=
                0 ||
            std::fread(&segment, sizeof segment, 1, file) != 1)
            return 0;
        if (segment.p_type == PT_LOAD)
            total += (segment.p_memsz + 2 * 4096) & ~size_t{4095};
    }
    return total;
}

// The bytes that a program's loadable segments take in memory, rounded to
// pages, from its ELF program headers, 32-bit or 64-bit; 0 when they cannot
// be read. The program is of this build, so of this processor's byte order.
size_t image_bytes(const char *path) {
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return 0;
    unsigned char ident[EI_NIDENT];
    size_t total = 0;
    if (std::fread(ident, sizeof ident, 1, file) == 1 && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        if (ident[EI_CLASS] == ELFCLASS64)
            total = loadable_bytes<Elf64_Ehdr, Elf64_Phdr>(file);
        else if (ident[EI_CLASS] == ELFCLASS32)
            total = loadable_bytes<Elf32_Ehdr, Elf32_Phdr>(file);
    }
    std::fclose(file);
    return total;
}

// Address-space limits from just above what the floor program needs with the
// same vector (and the extra size of cond's image), in steps of 128 KiB up to
// 4 MiB above it, by nesting depths,
// under a stack limit that cannot hold the deepest of them and under none.
// The kernel charges the main stack's growth, and a thread's stack, to the
// address space: each run has its value or ends with "memory exhausted".
struct address_space_cell {
    stack_limit stack;
    int depth;
};

void PrintTo(const address_space_cell &cell, std::ostream *out) {
    *out << cell.stack.name << " " << cell.depth;
}

class AddressSpaceTable : public testing::TestWithParam<address_space_cell> {};

TEST_P(AddressSpaceTable, EveryLimitHasTheValueOrMemoryExhausted) {
    SKIP_UNLESS_SAME_BUILD();
    if (sanitized_build)
        GTEST_SKIP() << "the sanitizer runtime cannot start in a limited address space";
    const address_space_cell &cell = GetParam();
    rlimit stack;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    if (stack.rlim_max != RLIM_INFINITY &&
        (cell.stack.bytes == RLIM_INFINITY || cell.stack.bytes > stack.rlim_max))
        GTEST_SKIP() << "the hard stack limit of this test, " << stack.rlim_max
                     << " bytes, is below " << cell.stack.name;
    child_limits limits;
    limits.stack = cell.stack.bytes;
    SKIP_UNLESS_LIMITS_HOLD(with_an_address_space_limit(limits));
    std::vector<std::string> argv = nested(cell.depth, {"x", "-a", "y"}, cell.depth);
    // What cond's own image takes beyond the floor's is needed before main;
    // in a static build that is the parser and the thread library too.
    size_t cond_image = image_bytes(cond_path());
    size_t floor_image = image_bytes(FLOOR_PATH);
    ASSERT_GT(cond_image, 0u);
    ASSERT_GT(floor_image, 0u);
    const rlim_t floor_need = floor_address_space_need(argv, limits) +
                              (cond_image > floor_image ? cond_image - floor_image : 0);
    for (rlim_t above = rlim_t{128} << 10; above <= (rlim_t{4} << 20); above += rlim_t{128} << 10) {
        limits.address_space = floor_need + above;
        SCOPED_TRACE(std::to_string(above >> 10) + " KiB above the floor's need");
        expect_value_or_memory_exhausted(run_limited(cond_path(), argv, limits), 0);
    }
    // With room to spare the value, whatever the stack limit.
    limits.address_space = floor_need + (rlim_t{256} << 20);
    expect_limited_outcome(run_limited(cond_path(), argv, limits), 0, "");
}

INSTANTIATE_TEST_SUITE_P(Limits, AddressSpaceTable,
                         testing::Values(address_space_cell{stack_limits[4], 5000},
                                         address_space_cell{stack_limits[4], 20000},
                                         address_space_cell{stack_limits[4], 100000},
                                         address_space_cell{stack_limits[5], 5000},
                                         address_space_cell{stack_limits[5], 20000},
                                         address_space_cell{stack_limits[5], 100000}),
                         [](const testing::TestParamInfo<address_space_cell> &info) {
                             return std::string(info.param.stack.name) + "_" +
                                    std::to_string(info.param.depth);
                         });

// Address-space limits from the least under which a deep run writes its own
// diagnostic down by 256 KiB, a page at a time, the layout fixed: the quoting
// of a long operand cannot have its memory, or the main stack cannot grow for
// what comes next. The run still ends with status 2 and one whole line, its
// own diagnostic or "memory exhausted", never an empty or a cut one: what
// "memory exhausted" needs of the stack is small and fixed. A limit counts
// only where the program starts at all with a vector of the same size, a
// flat one that needs no more stack than any run, and has its answer there.
TEST(AddressSpaceLimit, ShortOfTheDiagnosticsNeedIsOneWholeLine) {
    SKIP_UNLESS_SAME_BUILD();
    if (sanitized_build)
        GTEST_SKIP() << "the sanitizer runtime cannot start in a limited address space";
    std::string operand;
    std::string quoted;
    for (int k = 0; k < 150; k++) {
        operand += "a\n";
        quoted += "a\\n";
    }
    std::vector<std::string> argv = nested(2000, {operand, "-eq", "1"}, 0);
    std::vector<std::string> flat = argv;
    std::replace(flat.begin() + 1, flat.begin() + 2001, std::string("("), std::string("x"));
    const std::string diagnostic = "cond: invalid integer `" + quoted + "'\n";
    child_limits limits;
    limits.stack = rlim_t{8} << 20;
    limits.fixed_layout = true;
    SKIP_UNLESS_LIMITS_HOLD(with_an_address_space_limit(limits));
    auto run_at = [&](rlim_t address_space, const std::vector<std::string> &vector) {
        limits.address_space = address_space;
        return run_limited(cond_path(), vector, limits);
    };
    const rlim_t page = 4096;
    rlim_t writes = rlim_t{1} << 30;
    rlim_t short_of_it = 0;
    while (writes - short_of_it > page) {
        rlim_t middle = short_of_it + (writes - short_of_it) / 2;
        forked_run run = run_at(middle, argv);
        if (!run.refused && run.result.status == 2 && run.result.err == diagnostic)
            writes = middle;
        else
            short_of_it = middle;
    }
    int runs = 0;
    int memory_exhausted = 0;
    for (rlim_t below = 0; below <= (rlim_t{256} << 10) && below < writes; below += page) {
        forked_run starts = run_at(writes - below, flat);
        if (starts.refused || starts.result.status != 2 ||
            starts.result.err != "cond: extra argument `x'\n")
            continue;
        forked_run run = run_at(writes - below, argv);
        SCOPED_TRACE(std::to_string((writes - below) >> 10) + " KiB of address space");
        runs++;
        if (run.result.err == "cond: memory exhausted\n") {
            memory_exhausted++;
            expect_limited_outcome(run, 2, run.result.err);
        } else {
            expect_limited_outcome(run, 2, diagnostic);
        }
    }
    // Where the nesting needs hardly more than a start (GCC at -O3 here:
    // under 12 KiB), no limit lets the flat vector start and leaves the
    // nested run short: the runs above still hold, but this case was not met.
    if (memory_exhausted == 0)
        GTEST_SKIP() << "none of the " << runs << " limits run was short of the diagnostic's"
                     << " need: in this build the nested run needs no more address space than"
                     << " the flat one does to start";
}

// "-n ( -a" repeated, then "x": every "(" is an operand, so the expression is
// flat and needs no stack beyond what every run has, though the count of "("
// asks for a thread. Where none can be had it still has its value.
std::vector<std::string> operand_parenthesis_chain() {
    std::vector<std::string> argv = {"cond"};
    for (int k = 0; k < 50000; k++)
        argv.insert(argv.end(), {"-n", "(", "-a"});
    argv.emplace_back("x");
    return argv;
}

TEST(AddressSpaceLimit, OperandParenthesisChainRunsWhereNoThreadFits) {
    SKIP_UNLESS_SAME_BUILD();
    if (sanitized_build)
        GTEST_SKIP() << "the sanitizer runtime cannot start in a limited address space";
    child_limits limits;
    limits.stack = rlim_t{8} << 20;
    SKIP_UNLESS_LIMITS_HOLD(with_an_address_space_limit(limits));
    std::vector<std::string> argv = operand_parenthesis_chain();
    const rlim_t floor_need = floor_address_space_need(argv, limits);
    for (rlim_t above : {rlim_t{256} << 10, rlim_t{512} << 10, rlim_t{1} << 20, rlim_t{2} << 20}) {
        limits.address_space = floor_need + above;
        SCOPED_TRACE(std::to_string(above >> 10) + " KiB above the floor's need");
        expect_limited_outcome(run_limited(cond_path(), argv, limits), 0, "");
    }
}

// One process and thread for the user: the evaluation thread cannot be
// created (EAGAIN). Root is not bound by the limit, so a child run as root
// takes on the unprivileged account first.
bool as_one_process_user() {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(unprivileged_gid) != 0 ||
                           setuid(unprivileged_uid) != 0))
        return false;
    rlimit one = {1, 1};
    return setrlimit(RLIMIT_NPROC, &one) == 0;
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
    forked_run floor = run_forked(floor_path_for_anyone(), {"cond", "x"}, {"LC_ALL=C"},
                                  [] { return as_one_process_user(); });
    if (floor.refused || floor.result.signal != 0 || floor.result.status != 0)
        GTEST_SKIP() << "no program of this build starts with one process for its user (status "
                     << floor.result.status << ", signal " << floor.result.signal << ", stderr \""
                     << visible(floor.result.err) << "\")";
    for (const cell &c : cells) {
        SCOPED_TRACE(c.name);
        rlimit stack_limit = {c.stack, c.stack};
        forked_run run = run_forked(cond_path_for_anyone(), c.argv, {"LC_ALL=C"}, [&stack_limit] {
            return setrlimit(RLIMIT_STACK, &stack_limit) == 0 && as_one_process_user();
        });
        if (c.status == 2)
            expect_limited_outcome(run, 2, "cond: memory exhausted\n");
        else
            expect_limited_outcome(run, c.status, "");
    }
}

// Where the C library cannot tell where the main stack begins, the program
// finds no room on it, and every nested run takes a thread of the size that
// its depth needs, out of reach of what shrinks the main stack.
constexpr bool nested_run_stays_on_main_stack = HAVE_GETAUXVAL;

// The guard of a build that decides from the stack's bounds alone, as on a
// processor whose stack pointer it cannot read.
#if defined(COND_GUARD_BY_BOUNDS)
constexpr bool guard_by_bounds = true;
#else
constexpr bool guard_by_bounds = false;
#endif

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
    in_process_run run = run_expression_in_child(nested(20000, {"x", "-a", "y"}, 20000), [&] {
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
    ASSERT_TRUE(WIFEXITED(run.wait_status)) << "signal " << WTERMSIG(run.wait_status);
    EXPECT_EQ(WEXITSTATUS(run.wait_status), nested_run_stays_on_main_stack ? 2 : 0);
    EXPECT_EQ(run.err, nested_run_stays_on_main_stack ? "cond: memory exhausted\n" : "");
    EXPECT_EQ(run.marker, "handler ran");
}

// The same seen from outside: under valgrind the main stack is as large as
// valgrind makes it, whatever the limit says.
TEST(Nesting, EmulatorsSmallStackIsMemoryExhausted) {
    if (sanitized_build)
        GTEST_SKIP() << "a sanitized program does not run under valgrind";
    const char *valgrind = "/usr/bin/valgrind";
    if (access(valgrind, X_OK) != 0)
        GTEST_SKIP() << "valgrind (Debian package valgrind) is not installed";
    const std::vector<std::string> under_valgrind = {
        "valgrind", "-q", "--tool=none", "--log-file=/dev/null", "--main-stacksize=1048576",
        cond_path()};
    // A limit under which the program takes the main stack for 20,000 levels
    // in every build, the unoptimised one's allowance too.
    rlimit stack;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    child_limits limits;
    limits.stack = rlim_t{64} << 20;
    if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < *limits.stack)
        GTEST_SKIP() << "the hard stack limit of this test is below 64 MiB";
    SKIP_UNLESS_LIMITS_HOLD(limits);
    auto run_under_valgrind = [&](const std::vector<std::string> &expression) {
        std::vector<std::string> argv = under_valgrind;
        argv.insert(argv.end(), expression.begin() + 1, expression.end());
        return run_limited(valgrind, argv, limits);
    };
    // Valgrind cannot read the debugging information of every compiler.
    forked_run plain = run_under_valgrind({"cond", "x"});
    if (plain.refused || plain.result.status != 0)
        GTEST_SKIP() << "valgrind cannot run this build of the program";
    forked_run run = run_under_valgrind(nested(20000, {"x", "-a", "y"}, 20000));
    if (nested_run_stays_on_main_stack)
        expect_limited_outcome(run, 2, std::string(cond_path()) + ": memory exhausted\n");
    else
        expect_limited_outcome(run, 0, "");
}

// The same under qemu-user, which runs the programs of a cross build here:
// QEMU_STACK_SIZE makes the main stack that size whatever the stack limit
// says. Nesting whose frames alone take half as much again as that stack
// runs into its end, which only the stack pointer tells where no limit
// bounds the stack, and which the limit misplaces where one does. qemu takes
// a limit set in a child without applying it, so the run either keeps this
// test's own limit or, lifted by the host's shell, has none.
TEST(Nesting, QemusStackSmallerThanItsLimitIsMemoryExhausted) {
    const size_t emulator_stack = size_t{512} << 10;
    const std::string stack_size = "QEMU_STACK_SIZE=" + std::to_string(emulator_stack);
    // A vector larger than that stack: natively the setting is nothing and
    // the vector starts; under qemu it starts without the setting alone.
    std::vector<std::string> wide = {"cond", std::string(1023, 'x')};
    while (vector_bytes(wide) < emulator_stack + (size_t{64} << 10)) {
        wide.emplace_back("-a");
        wide.emplace_back(1023, 'x');
    }
    forked_run unset = run_forked(cond_path(), wide, {"LC_ALL=C"});
    if (unset.refused || unset.result.status != 0)
        GTEST_SKIP() << "a vector of " << vector_bytes(wide) << " bytes does not run here (status "
                     << unset.result.status << "), so nothing tells the stack QEMU_STACK_SIZE sets";
    forked_run fixed = run_forked(cond_path(), wide, {"LC_ALL=C", stack_size});
    if (!fixed.refused && fixed.result.status == 0)
        GTEST_SKIP() << "the programs of this build do not run under qemu-user, whose "
                     << stack_size << " would not have held a vector of " << vector_bytes(wide)
                     << " bytes";
    const size_t per_level = measured_bytes_per_level(plain_nesting);
    const int depth = static_cast<int>(emulator_stack * 3 / 2 / per_level);
    const std::vector<std::string> argv = plain_nesting(depth);

    // No limit: the program takes the main stack for any depth.
    std::vector<std::string> lifted = {
        "sh", "-c", "ulimit -s unlimited 2>/dev/null || exit 125; exec \"$0\" \"$@\"", cond_path()};
    lifted.insert(lifted.end(), argv.begin() + 1, argv.end());
    forked_run unlimited = run_forked("/bin/sh", lifted, {"LC_ALL=C", stack_size});
    const std::string exhausted = std::string(cond_path()) + ": memory exhausted\n";
    if (unlimited.result.status == 125)
        std::printf("  not run here: the hard stack limit cannot be lifted\n");
    else if (guard_by_bounds)
        std::printf("  not run here: the guard of this build decides from the stack's bounds, "
                    "which no limit gives\n");
    else
        expect_limited_outcome(unlimited, 2, exhausted);

    // This test's limit, when it holds the depth by the allowance per level.
    rlimit stack;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    const size_t main_stack_holds_it = static_cast<size_t>(depth) * stack_bytes_per_level +
                                       vector_bytes(argv) + (size_t{256} << 10);
    if (stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur < main_stack_holds_it)
        GTEST_SKIP() << "under this test's stack limit, " << stack.rlim_cur << " bytes, the "
                     << "program takes a thread for " << depth << " levels: the main stack needs "
                     << main_stack_holds_it << " bytes of limit for them";
    forked_run run = run_forked(cond_path(), argv, {"LC_ALL=C", stack_size});
    if (nested_run_stays_on_main_stack)
        expect_limited_outcome(run, 2, "cond: memory exhausted\n");
    else
        expect_limited_outcome(run, 0, "");
}

// Under valgrind's 1 MiB main stack with no stack limit at all: the program
// trusts the unlimited main stack and meets its end, which the guard knows
// from the stack pointer at the fault, not from bounds that no limit gives;
// where the guard reads no stack pointer, the run takes a thread. The value
// or "memory exhausted", never a signal.
TEST(Nesting, EmulatorsStackUnderNoLimit) {
    if (sanitized_build)
        GTEST_SKIP() << "a sanitized program does not run under valgrind";
    const char *valgrind = "/usr/bin/valgrind";
    if (access(valgrind, X_OK) != 0)
        GTEST_SKIP() << "valgrind (Debian package valgrind) is not installed";
    rlimit stack;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    if (stack.rlim_max != RLIM_INFINITY)
        GTEST_SKIP() << "the hard stack limit of this test is not unlimited";
    child_limits limits;
    limits.stack = RLIM_INFINITY;
    SKIP_UNLESS_LIMITS_HOLD(limits);
    std::vector<std::string> argv = {
        "valgrind", "-q", "--tool=none", "--log-file=/dev/null", "--main-stacksize=1048576",
        cond_path()};
    forked_run plain =
        run_limited(valgrind, {argv[0], argv[1], argv[2], argv[3], argv[4], argv[5], "x"}, limits);
    if (plain.refused || plain.result.status != 0)
        GTEST_SKIP() << "valgrind cannot run this build of the program";
    const std::vector<std::string> expression = nested(20000, {"x", "-a", "y"}, 20000);
    argv.insert(argv.end(), expression.begin() + 1, expression.end());
    forked_run run = run_limited(valgrind, argv, limits);
    ASSERT_FALSE(run.refused);
    EXPECT_EQ(run.result.signal, 0);
    const std::string exhausted = std::string(cond_path()) + ": memory exhausted\n";
    if (run.result.status == 2)
        EXPECT_EQ(run.result.err, exhausted);
    else
        expect_limited_outcome(run, 0, "");
}

// Under valgrind's stack, nesting as deep as leaves the stack's end around
// an integer diagnostic, with a close of standard output that fails: exactly
// one diagnostic line (the integer's, or "memory exhausted" where the stack
// ran out before it), then the write error; never a second "memory
// exhausted" after the first line. The depth where the one line turns into
// the other is found first, and the depths around it are run.
TEST(Nesting, EmulatorsStackEndAroundADiagnosticWithAFailingClose) {
    if (sanitized_build)
        GTEST_SKIP() << "a sanitized program does not run under valgrind";
    const char *valgrind = "/usr/bin/valgrind";
    if (access(valgrind, X_OK) != 0)
        GTEST_SKIP() << "valgrind (Debian package valgrind) is not installed";
    if (!close_failure_known_here())
        GTEST_SKIP() << "no seccomp filter is known here for the processor of this build";
    rlimit stack;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    child_limits limits;
    limits.stack = rlim_t{64} << 20;
    if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < *limits.stack)
        GTEST_SKIP() << "the hard stack limit of this test is below 64 MiB";
    SKIP_UNLESS_LIMITS_HOLD(limits);
    const std::string program = cond_path();
    auto run_under_valgrind = [&](int depth, bool failing_close) {
        std::vector<std::string> argv = {
            "valgrind", "-q", "--tool=none", "--log-file=/dev/null", "--main-stacksize=1048576",
            program};
        const std::vector<std::string> expression = nested(depth, {"1", "-eq", "x"}, depth);
        argv.insert(argv.end(), expression.begin() + 1, expression.end());
        return run_forked(valgrind, argv, {"LC_ALL=C"}, [&limits, failing_close] {
            return apply_limits(limits) && (!failing_close || make_close_of_stdout_fail(EIO));
        });
    };
    const std::string diagnostic = program + ": invalid integer `x'\n";
    const std::string exhausted = program + ": memory exhausted\n";
    forked_run shallow;
    try {
        shallow = run_under_valgrind(0, true);
    } catch (const child_preparation_failed &why) {
        GTEST_SKIP() << "the system refuses a seccomp filter (" << why.what() << ")";
    }
    if (shallow.refused || shallow.result.err.rfind(diagnostic, 0) != 0)
        GTEST_SKIP() << "valgrind cannot run this build of the program with a failing close"
                     << " (status " << shallow.result.status << ", stderr \""
                     << visible(shallow.result.err) << "\")";
    const std::string write_error = shallow.result.err.substr(diagnostic.size());
    ASSERT_EQ(write_error.rfind(program + ": write error: ", 0), 0) << visible(write_error);
    // Nesting where the main stack is valgrind's and the limit would hold it.
    if (!nested_run_stays_on_main_stack)
        GTEST_SKIP() << "nested runs take a thread here, out of reach of valgrind's stack";
    int holds = 1000;
    int runs_out = 40000;
    forked_run deepest = run_under_valgrind(runs_out, false);
    if (deepest.result.err != exhausted)
        GTEST_SKIP() << "valgrind's stack held " << runs_out
                     << " levels: " << visible(deepest.result.err);
    while (runs_out - holds > 1) {
        int middle = holds + (runs_out - holds) / 2;
        (run_under_valgrind(middle, false).result.err == diagnostic ? holds : runs_out) = middle;
    }
    for (int depth = holds - 6; depth <= runs_out + 6; depth++) {
        SCOPED_TRACE(std::to_string(depth) + " levels, the stack's end at " +
                     std::to_string(runs_out));
        forked_run run = run_under_valgrind(depth, true);
        ASSERT_FALSE(run.refused);
        EXPECT_EQ(run.result.signal, 0);
        EXPECT_EQ(run.result.status, 2);
        const std::string &err = run.result.err;
        EXPECT_TRUE(err == diagnostic + write_error || err == exhausted + write_error)
            << visible(err);
    }
}

TEST(Nesting, ExitInsideDeepEvaluationRunsExitHandlers) {
    in_process_run run = run_expression_in_child(nested(20000, {"x", "-a", "y"}, 19999));
    ASSERT_TRUE(WIFEXITED(run.wait_status)) << "signal " << WTERMSIG(run.wait_status);
    EXPECT_EQ(WEXITSTATUS(run.wait_status), 2);
    EXPECT_EQ(run.err, "cond: ')' expected\n");
    EXPECT_EQ(run.marker, "handler ran");
}

} // namespace
