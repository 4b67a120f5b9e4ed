// Groups nested as deep as the kernel lets an argument vector reach: every
// "(" is a level of recursion, far more than the main thread's stack holds,
// and each depth has the value or the diagnostic of its innermost groups, on
// whichever stack the program evaluates it.
#include "harness.h"
#include "in_process_run.h"
#include "limited_runs.h"
#include "nesting_shapes.h"
#include "test_locales.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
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

// The case at depth, a row of its own.
cond_case at_depth(const nesting_case &c, int depth) {
    int closing = depth + c.closing_offset;
    return {nested(depth, c.inner, closing < 0 ? 0 : closing), c.status, c.err};
}

// The case at depth, run and checked; false, with nothing checked, when the
// kernel refuses a vector that long.
bool expect_unless_too_long(const nesting_case &c, int depth) {
    const cond_case row = at_depth(c, depth);
    run_result r = run_cond(row.argv, row.env);
    if (r.refused)
        return false;
    SCOPED_TRACE(std::string(c.name) + " at depth " + std::to_string(depth));
    expect_outcome(r, row.status, row.err);
    return true;
}

// The largest depth of the "lone_string" vector that the kernel delivers.
// Every run on the way must already give the right outcome.
int largest_deliverable_depth() {
    const nesting_case &lone = nesting_cases()[3];
    return largest_size_where([&lone](int depth) { return expect_unless_too_long(lone, depth); },
                              10000);
}

class NestingDepth : public testing::TestWithParam<int> {};

TEST_P(NestingDepth, EveryCaseHasItsOutcome) {
    int depth = GetParam();
    for (const nesting_case &c : nesting_cases()) {
        SCOPED_TRACE(std::string(c.name) + " at depth " + std::to_string(depth));
        expect_case(at_depth(c, depth));
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, NestingDepth, testing::Values(3, 1000, 2046, 2047, 10000));

TEST(Nesting, ShallowDepthsFollowTheRulesByCount) {
    expect_cases({
        // Depth 2 of "( ( x ) )" is the two-argument rule on "( x".
        {nested(2, {"x"}, 2), 2, "cond: missing argument after `)'\n"},
        {nested(1, {"x"}, 1), 0, ""},
    });
}

TEST(Nesting, LargestDepthTheKernelDelivers) {
    SKIP_UNDER_A_WRAPPER(
        "its own words, and its own exec of the program, take part of the vector that "
        "the kernel delivers");
    int largest = largest_deliverable_depth();
    ASSERT_GT(largest, 50000) << "the kernel takes far fewer arguments than expected";
    RecordProperty("largest_depth", largest);
    for (const nesting_case &c : nesting_cases()) {
        // Vectors with more inner arguments lose a few levels to the limit.
        int depth = largest;
        while (!expect_unless_too_long(c, depth))
            depth--;
        ASSERT_GT(depth, largest - 10) << c.name;
    }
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
        run_result run = run_cond(argv, {"LC_ALL=en_US.ISO-8859-1", locpath}, {.limits = limits});
        expect_outcome(run, 2, "cond: extra argument `\xe9'\n");
    }
}

TEST(Nesting, ExitInsideDeepEvaluationRunsExitHandlers) {
    run_result run = run_expression_in_child(nested(20000, {"x", "-a", "y"}, 19999));
    ASSERT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "cond: ')' expected\n");
    EXPECT_EQ(run.out, exit_handler_ran);
}

} // namespace
