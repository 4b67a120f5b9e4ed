// What the tests of nesting under resource limits share: the shapes whose
// size they scale to a limit, the search for the largest size that starts,
// the stack limits they run under, and the check of a run that may run out
// of memory.
#ifndef COND_TESTS_LIMITED_RUNS_H
#define COND_TESTS_LIMITED_RUNS_H

#include "harness.h"
#include "nesting_shapes.h"

#include "cond_config.h"

#include <sys/resource.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// The largest size for which holds is true, when it is true up to some size
// and false beyond: found by doubling from first and then halving the
// interval.
int largest_size_where(const std::function<bool(int)> &holds, int first);

// The run was delivered and ended with its value (status and no diagnostic),
// or, where the memory cannot hold its nesting, with "memory exhausted";
// never with a signal.
void expect_value_or_memory_exhausted(const run_result &run, int status);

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

inline constexpr int few_groups = 63;
inline constexpr int some_groups = 300;

const char *shape_name(shape s);

// "x -a x ... x", size arguments (rounded down to odd), appended to argv.
void append_chain(std::vector<std::string> &argv, int size);

// The shape at size, "cond" first.
std::vector<std::string> shaped(shape s, int size);

// The largest size of the shape that the kernel delivers under the limits and
// that a C program that does what every run of cond does starts with, less
// 12 KiB of vector: near the edge the kernel's random shift of the stack top
// (up to 8 KiB) and its rounding to pages decide whether any program starts.
int largest_starting_size(shape s, const child_limits &limits);

// A stack limit that the tables run under, and its name in test names.
struct stack_limit {
    const char *name;
    rlim_t bytes;
};

inline constexpr stack_limit stack_limits[] = {
    {"64KiB", rlim_t{64} << 10}, {"128KiB", rlim_t{128} << 10}, {"256KiB", rlim_t{256} << 10},
    {"1MiB", rlim_t{1} << 20},   {"8MiB", rlim_t{8} << 20},     {"unlimited", RLIM_INFINITY},
};

void PrintTo(const stack_limit &limit, std::ostream *out);

// "-n ( -a" repeated, then "x": every "(" is an operand, so the expression is
// flat and needs no stack beyond what every run has, though the count of "("
// asks for a thread. Where none can be had it still has its value.
std::vector<std::string> operand_parenthesis_chain();

// In a child: one process and thread for the user, so that no evaluation
// thread can be created (EAGAIN). Root is not bound by the limit, so a child
// run as root takes on the unprivileged account first.
bool one_process_for_the_user();

// What one level of shape (bench/nesting_shapes.h) takes in this build: the
// shape evaluated in place at 4,000 and 8,000 levels on a thread of its own.
size_t measured_bytes_per_level(std::vector<std::string> (*shape)(int));

// Why valgrind cannot run the program under test here (a sanitized build,
// valgrind not installed), empty when it can.
std::string why_valgrind_cannot_run();

#define SKIP_UNLESS_VALGRIND_RUNS()                                                                \
    if (std::string why_no_valgrind = why_valgrind_cannot_run(); !why_no_valgrind.empty())         \
    GTEST_SKIP() << why_no_valgrind

// Runs the program under test with the operands of expression (whose
// argv[0] is left out) under valgrind, whose main stack is 1 MiB whatever the
// stack limit says, with options, whose program becomes valgrind.
run_result run_on_valgrinds_stack(const std::vector<std::string> &expression,
                                  run_options options = {});

// Where the C library cannot tell where the main stack begins, the program
// finds no room on it, and every nested run takes a thread of the size that
// its depth needs, out of reach of what shrinks the main stack.
inline constexpr bool main_stack_found = HAVE_GETAUXVAL;

#endif
