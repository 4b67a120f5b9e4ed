/*
 * Forks a child that calls exit_with_expression_status directly, and gathers what it leaves
 * through two pipes: its standard error, and a marker that an atexit handler writes. The parent
 * reads both pipes, then reaps the child. A separate helper looks up the main stack in the
 * process's own memory map.
 */
#include "in_process_run.h"
#include "harness.h"

#include "driver/outcome.h"
#include "support/checked_alloc.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Set only in the child: an atexit handler takes no argument, so the descriptor reaches it through
// this global.
int marker_fd = -1;

void write_exit_marker() {
    if (write(marker_fd, "handler ran", 11) != 11)
        _exit(124);
}

} // namespace

in_process_run run_expression_in_child(const std::vector<std::string> &argv,
                                       const std::function<bool()> &prepare) {
    std::vector<char *> args = exec_vector(argv);
    int marker_pipe[2];
    int err_pipe[2];
    if (pipe(marker_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(marker_pipe[0]);
        close(err_pipe[0]);
        marker_fd = marker_pipe[1];
        if (dup2(err_pipe[1], 2) < 0)
            _exit(in_process_setup_failed);
        // Standard error is already redirected here, so whatever prepare prints lands in run.err.
        if (prepare && !prepare())
            _exit(in_process_prepare_failed);
        program_invocation_name = const_cast<char *>("cond");
        failure_status = 2;
        atexit(write_exit_marker);
        exit_with_expression_status(static_cast<int>(argv.size()), args.data());
    }
    // The pipes cannot reach end of file while the parent itself holds a write end.
    close(marker_pipe[1]);
    close(err_pipe[1]);
    in_process_run run;
    run.marker = read_all_and_close(marker_pipe[0]);
    run.err = read_all_and_close(err_pipe[0]);
    if (waitpid(pid, &run.wait_status, 0) != pid)
        throw std::runtime_error("waitpid failed");
    return run;
}

uintptr_t main_stack_start() {
    FILE *maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr)
        return 0;
    char line[512];
    uintptr_t start = 0;
    // A line starts with its address range in hex, so for "7ffc1000-7ffc3000 ..." strtoull stops
    // at the "-" and gives 0x7ffc1000.
    while (std::fgets(line, sizeof line, maps) != nullptr)
        if (std::strstr(line, "[stack]") != nullptr)
            start = std::strtoull(line, nullptr, 16);
    std::fclose(maps);
    return start;
}
