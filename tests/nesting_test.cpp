// Groups nested as deep as the kernel lets an argument vector reach: every
// "(" is a level of recursion, far more than the main thread's stack holds.
#include "harness.h"

#include "driver/cursor.h"
#include "driver/eval_stack.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define COND_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COND_TEST_ASAN 1
#endif
#endif

namespace {

#ifdef COND_TEST_ASAN
constexpr bool address_sanitizer_build = true;
#else
constexpr bool address_sanitizer_build = false;
#endif

// "cond", depth times "(", the inner arguments, closing times ")".
std::vector<std::string> nested(int depth, const std::vector<std::string> &inner, int closing) {
    std::vector<std::string> argv = {"cond"};
    argv.insert(argv.end(), static_cast<size_t>(depth), "(");
    argv.insert(argv.end(), inner.begin(), inner.end());
    argv.insert(argv.end(), static_cast<size_t>(closing), ")");
    return argv;
}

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

// Runs argv, or reports false when the kernel refuses a vector that long.
bool run_unless_too_long(const std::vector<std::string> &argv, run_result &result) {
    try {
        result = run_cond(argv);
        return true;
    } catch (const std::runtime_error &failure) {
        std::string too_long = strerror(E2BIG);
        std::string message = failure.what();
        if (message.size() >= too_long.size() &&
            message.compare(message.size() - too_long.size(), too_long.size(), too_long) == 0)
            return false;
        throw;
    }
}

void expect_outcome(const nesting_case &c, int depth, const run_result &r) {
    EXPECT_EQ(r.signal, 0) << c.name << " at depth " << depth;
    EXPECT_EQ(r.status, c.status) << c.name << " at depth " << depth;
    EXPECT_EQ(r.err, c.err) << c.name << " at depth " << depth;
    EXPECT_EQ(r.out, "") << c.name << " at depth " << depth;
}

// The largest depth of the "lone_string" vector that the kernel delivers,
// found by doubling and then halving the interval. Every run on the way must
// already give the right outcome.
int largest_deliverable_depth() {
    const nesting_case &lone = nesting_cases()[3];
    int accepted = 0;
    int refused = 10000;
    for (;;) {
        run_result r;
        if (!run_unless_too_long(case_argv(lone, refused), r))
            break;
        expect_outcome(lone, refused, r);
        accepted = refused;
        refused *= 2;
        if (refused > 100000000)
            throw std::runtime_error("the kernel accepts any length");
    }
    while (refused - accepted > 1) {
        int middle = accepted + (refused - accepted) / 2;
        run_result r;
        if (run_unless_too_long(case_argv(lone, middle), r)) {
            expect_outcome(lone, middle, r);
            accepted = middle;
        } else {
            refused = middle;
        }
    }
    return accepted;
}

class NestingDepth : public testing::TestWithParam<int> {};

TEST_P(NestingDepth, EveryCaseHasItsOutcome) {
    int depth = GetParam();
    for (const nesting_case &c : nesting_cases())
        expect_outcome(c, depth, run_cond(case_argv(c, depth)));
}

// On both sides of the count from which the evaluation moves to a stack of
// its own: 2 * depth + 3 arguments after the program name.
INSTANTIATE_TEST_SUITE_P(Depths, NestingDepth,
                         testing::Values(3, 1000, (large_argument_count - 3) / 2,
                                         (large_argument_count - 3) / 2 + 1, 10000));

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

// Runs the program with argv in a child whose address space is limited to
// limit_bytes; gives the status and stderr.
run_result run_with_address_space_limit(const std::vector<std::string> &argv, rlim_t limit_bytes) {
    std::vector<char *> child_argv = exec_vector(argv);
    char locale[] = "LC_ALL=C";
    char *child_env[] = {locale, nullptr};

    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        rlimit limit = {limit_bytes, limit_bytes};
        int null_fd = open("/dev/null", O_WRONLY);
        if (setrlimit(RLIMIT_AS, &limit) != 0 || null_fd < 0 || dup2(null_fd, 1) < 0 ||
            dup2(err_pipe[1], 2) < 0)
            _exit(125);
        execve(cond_path(), child_argv.data(), child_env);
        _exit(126);
    }
    close(err_pipe[1]);
    run_result result;
    result.err = read_all_and_close(err_pipe[0]);
    int wait_status;
    if (waitpid(pid, &wait_status, 0) != pid)
        throw std::runtime_error("waitpid failed");
    if (WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        result.signal = WTERMSIG(wait_status);
    return result;
}

TEST(Nesting, NoRoomForTheStackIsMemoryExhausted) {
    if (address_sanitizer_build)
        GTEST_SKIP() << "AddressSanitizer cannot start in a limited address space";
    // 100,000 levels need a stack of some 100 MiB; the program itself runs in
    // far less than the limit, as the shallow run shows.
    const rlim_t limit = 48u << 20;
    run_result shallow = run_with_address_space_limit(nested(1000, {"x", "-a", "y"}, 1000), limit);
    EXPECT_EQ(shallow.signal, 0);
    EXPECT_EQ(shallow.status, 0);
    EXPECT_EQ(shallow.err, "");

    run_result deep = run_with_address_space_limit(nested(100000, {"x", "-a", "y"}, 100000), limit);
    EXPECT_EQ(deep.signal, 0);
    EXPECT_EQ(deep.status, 2);
    EXPECT_EQ(deep.err, "cond: memory exhausted\n");
}

int marker_fd = -1;

void write_exit_marker() {
    if (write(marker_fd, "handler ran", 11) != 11)
        _exit(124);
}

TEST(Nesting, ExitInsideDeepEvaluationRunsExitHandlers) {
    std::vector<std::string> argv = nested(20000, {"x", "-a", "y"}, 19999);
    std::vector<char *> args = exec_vector(argv);

    int marker_pipe[2];
    int err_pipe[2];
    ASSERT_EQ(pipe(marker_pipe), 0);
    ASSERT_EQ(pipe(err_pipe), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(marker_pipe[0]);
        close(err_pipe[0]);
        marker_fd = marker_pipe[1];
        if (dup2(err_pipe[1], 2) < 0)
            _exit(125);
        atexit(write_exit_marker);
        cursor.args = args.data();
        cursor.arg_count = static_cast<int>(argv.size());
        cursor.next_arg = 1;
        eval_with_room_for_nesting(cursor.arg_count - 1);
        _exit(123); // the missing ")" must end the run inside
    }
    close(marker_pipe[1]);
    close(err_pipe[1]);
    std::string marker = read_all_and_close(marker_pipe[0]);
    std::string err = read_all_and_close(err_pipe[0]);
    int wait_status;
    ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 2);
    EXPECT_EQ(err, "cond: ')' expected\n");
    EXPECT_EQ(marker, "handler ran");
}

} // namespace
