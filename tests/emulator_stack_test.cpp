// Under an emulator's main stack, whose size the emulator fixes whatever the
// stack limit says (valgrind's --main-stacksize, qemu-user's
// QEMU_STACK_SIZE): nesting that runs into its end ends with "memory
// exhausted", which the guard tells from the stack pointer at the fault where
// no limit bounds the stack, and with exactly one diagnostic line before a
// write error where the end comes around a diagnostic.
#include "harness.h"
#include "limited_runs.h"
#include "nesting_shapes.h"

#include "driver/stack_choice.h"
#include "support/sanitized_build.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The guard of a build that decides from the stack's bounds alone, as on a
// processor whose stack pointer it cannot read.
#if defined(COND_GUARD_BY_BOUNDS)
constexpr bool guard_by_bounds = true;
#else
constexpr bool guard_by_bounds = false;
#endif

// The same seen from outside: under valgrind the main stack is as large as
// valgrind makes it, whatever the limit says.
TEST(Nesting, EmulatorsSmallStackIsMemoryExhausted) {
    SKIP_UNDER_A_WRAPPER(wrapper_runs_an_emulator_itself);
    SKIP_UNLESS_VALGRIND_RUNS();
    // A limit under which the program takes the main stack for 20,000 levels
    // in every build, the unoptimised one's allowance too.
    rlimit stack;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    child_limits limits;
    limits.stack = rlim_t{64} << 20;
    if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < *limits.stack)
        GTEST_SKIP() << "the hard stack limit of this test is below 64 MiB";
    SKIP_UNLESS_LIMITS_HOLD(limits);
    // Valgrind cannot read the debugging information of every compiler.
    run_result plain = run_on_valgrinds_stack({"cond", "x"}, {.limits = limits});
    if (plain.refused || plain.status != 0)
        GTEST_SKIP() << "valgrind cannot run this build of the program";
    run_result run =
        run_on_valgrinds_stack(nested(20000, {"x", "-a", "y"}, 20000), {.limits = limits});
    if (main_stack_found)
        expect_outcome(run, 2, std::string(cond_path()) + ": memory exhausted\n");
    else
        expect_outcome(run, 0, "");
}

// The same under qemu-user, which runs the programs of a cross build here:
// QEMU_STACK_SIZE makes the main stack that size whatever the stack limit
// says. Nesting whose frames alone take half as much again as that stack
// runs into its end, which only the stack pointer tells where no limit
// bounds the stack, and which the limit misplaces where one does. qemu takes
// a limit set in a child without applying it, so the run either keeps this
// test's own limit or, lifted by the host's shell, has none.
TEST(Nesting, QemusStackSmallerThanItsLimitIsMemoryExhausted) {
    SKIP_UNDER_A_WRAPPER(wrapper_runs_an_emulator_itself);
    const size_t emulator_stack = size_t{512} << 10;
    const std::string stack_size = "QEMU_STACK_SIZE=" + std::to_string(emulator_stack);
    // A vector larger than that stack: natively the setting is nothing and
    // the vector starts; under qemu it starts without the setting alone.
    std::vector<std::string> wide = {"cond", std::string(1023, 'x')};
    while (vector_bytes(wide) < emulator_stack + (size_t{64} << 10)) {
        wide.emplace_back("-a");
        wide.emplace_back(1023, 'x');
    }
    run_result unset = run_cond(wide, {"LC_ALL=C"});
    if (unset.refused || unset.status != 0)
        GTEST_SKIP() << "a vector of " << vector_bytes(wide) << " bytes does not run here (status "
                     << unset.status << "), so nothing tells the stack QEMU_STACK_SIZE sets";
    run_result fixed = run_cond(wide, {"LC_ALL=C", stack_size});
    if (!fixed.refused && fixed.status == 0)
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
    run_result unlimited = run_cond(lifted, {"LC_ALL=C", stack_size}, {.program = "/bin/sh"});
    const std::string exhausted = std::string(cond_path()) + ": memory exhausted\n";
    if (unlimited.status == 125)
        std::printf("  not run here: the hard stack limit cannot be lifted\n");
    else if (guard_by_bounds)
        std::printf("  not run here: the guard of this build decides from the stack's bounds, "
                    "which no limit gives\n");
    else
        expect_outcome(unlimited, 2, exhausted);

    // This test's limit, when it holds the depth by the allowance per level.
    rlimit stack;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    const size_t main_stack_holds_it = static_cast<size_t>(depth) * stack_bytes_per_level +
                                       vector_bytes(argv) + (size_t{256} << 10);
    if (stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur < main_stack_holds_it)
        GTEST_SKIP() << "under this test's stack limit, " << stack.rlim_cur << " bytes, the "
                     << "program takes a thread for " << depth << " levels: the main stack needs "
                     << main_stack_holds_it << " bytes of limit for them";
    run_result run = run_cond(argv, {"LC_ALL=C", stack_size});
    if (main_stack_found)
        expect_outcome(run, 2, "cond: memory exhausted\n");
    else
        expect_outcome(run, 0, "");
}

// Under valgrind's 1 MiB main stack with no stack limit at all: the program
// trusts the unlimited main stack and meets its end, which the guard knows
// from the stack pointer at the fault, not from bounds that no limit gives;
// where the guard reads no stack pointer, the run takes a thread. The value
// or "memory exhausted", never a signal.
TEST(Nesting, EmulatorsStackUnderNoLimit) {
    SKIP_UNDER_A_WRAPPER(wrapper_runs_an_emulator_itself);
    SKIP_UNLESS_VALGRIND_RUNS();
    rlimit stack;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    if (stack.rlim_max != RLIM_INFINITY)
        GTEST_SKIP() << "the hard stack limit of this test is not unlimited";
    child_limits limits;
    limits.stack = RLIM_INFINITY;
    SKIP_UNLESS_LIMITS_HOLD(limits);
    run_result plain = run_on_valgrinds_stack({"cond", "x"}, {.limits = limits});
    if (plain.refused || plain.status != 0)
        GTEST_SKIP() << "valgrind cannot run this build of the program";
    run_result run =
        run_on_valgrinds_stack(nested(20000, {"x", "-a", "y"}, 20000), {.limits = limits});
    ASSERT_FALSE(run.refused);
    EXPECT_EQ(run.signal, 0);
    const std::string exhausted = std::string(cond_path()) + ": memory exhausted\n";
    if (run.status == 2)
        EXPECT_EQ(run.err, exhausted);
    else
        expect_outcome(run, 0, "");
}

// Under valgrind's stack, nesting as deep as leaves the stack's end around
// an integer diagnostic, with a close of standard output that fails: exactly
// one diagnostic line (the integer's, or "memory exhausted" where the stack
// ran out before it), then the write error; never a second "memory
// exhausted" after the first line. The depth where the one line turns into
// the other is found first, and the depths around it are run.
TEST(Nesting, EmulatorsStackEndAroundADiagnosticWithAFailingClose) {
    SKIP_UNDER_A_WRAPPER(wrapper_runs_an_emulator_itself);
    SKIP_UNLESS_VALGRIND_RUNS();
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
        return run_on_valgrinds_stack(
            nested(depth, {"1", "-eq", "x"}, depth), {.prepare = [&limits, failing_close] {
                return apply_limits(limits) && (!failing_close || make_close_of_stdout_fail(EIO));
            }});
    };
    const std::string diagnostic = program + ": invalid integer `x'\n";
    const std::string exhausted = program + ": memory exhausted\n";
    run_result shallow;
    try {
        shallow = run_under_valgrind(0, true);
    } catch (const child_preparation_failed &why) {
        GTEST_SKIP() << "the system refuses a seccomp filter (" << why.what() << ")";
    }
    if (shallow.refused || shallow.err.rfind(diagnostic, 0) != 0)
        GTEST_SKIP() << "valgrind cannot run this build of the program with a failing close"
                     << " (status " << shallow.status << ", stderr \"" << visible(shallow.err)
                     << "\")";
    const std::string write_error = shallow.err.substr(diagnostic.size());
    ASSERT_EQ(write_error.rfind(program + ": write error: ", 0), 0) << visible(write_error);
    // Nesting where the main stack is valgrind's and the limit would hold it.
    if (!main_stack_found)
        GTEST_SKIP() << "nested runs take a thread here, out of reach of valgrind's stack";
    int holds = 1000;
    int runs_out = 40000;
    run_result deepest = run_under_valgrind(runs_out, false);
    if (deepest.err != exhausted)
        GTEST_SKIP() << "valgrind's stack held " << runs_out << " levels: " << visible(deepest.err);
    while (runs_out - holds > 1) {
        int middle = holds + (runs_out - holds) / 2;
        (run_under_valgrind(middle, false).err == diagnostic ? holds : runs_out) = middle;
    }
    for (int depth = holds - 6; depth <= runs_out + 6; depth++) {
        SCOPED_TRACE(std::to_string(depth) + " levels, the stack's end at " +
                     std::to_string(runs_out));
        run_result run = run_under_valgrind(depth, true);
        ASSERT_FALSE(run.refused);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 2);
        const std::string &err = run.err;
        EXPECT_TRUE(err == diagnostic + write_error || err == exhausted + write_error)
            << visible(err);
    }
}

} // namespace
