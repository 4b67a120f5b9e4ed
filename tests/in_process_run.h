// Runs exit_with_expression_status itself in a forked child of the test, for what only
// the process can arrange for itself before the run (a mapping below its
// stack, say) and to see that the exit handlers run when it ends deep in an
// evaluation.
#ifndef COND_TESTS_IN_PROCESS_RUN_H
#define COND_TESTS_IN_PROCESS_RUN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The child's exit status when it cannot send its standard error to the
// test, and when prepare returns false.
inline constexpr int in_process_setup_failed = 125;
inline constexpr int in_process_prepare_failed = 126;

// How exit_with_expression_status ended in a child of the test: the wait status, what it
// wrote on stderr, and "handler ran" when the exit handlers ran.
struct in_process_run {
    int wait_status = 0;
    std::string err;
    std::string marker;
};

// Runs exit_with_expression_status on argv in a forked child, set up as main sets up the
// process, after prepare, which may also end the child with a status of its
// own.
in_process_run run_expression_in_child(const std::vector<std::string> &argv,
                                       const std::function<bool()> &prepare = nullptr);

// The lowest address of the main stack's mapping, from /proc/self/maps; 0
// when it cannot be read.
uintptr_t main_stack_start();

#endif
