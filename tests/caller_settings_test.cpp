// What a caller may hand the program besides its arguments: SIGSEGV ignored
// (as "trap '' SEGV" leaves it), an address-space limit over a main stack
// that is smaller than its own limit says, and a stack limit that a long flat
// expression all but fills before its diagnostic loads the locale.
#include "fixture.h"
#include "harness.h"
#include "shared_helpers.h"
#include "test_locales.h"

#include "cond_config.h"

#include "driver/outcome.h"
#include "support/checked_alloc.h"
#include "support/sanitized_build.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// --- SIGSEGV ignored by the caller.

// A stack limit under which every nesting below takes a thread, and the
// depth: as many levels as a vector under that limit may carry.
constexpr rlim_t small_stack = rlim_t{256} << 10;
constexpr int deep = 5000;

bool ignore_segv() {
    return signal(SIGSEGV, SIG_IGN) != SIG_ERR;
}

bool small_stack_limit() {
    child_limits limits;
    limits.stack = small_stack;
    return apply_limits(limits);
}

// One process and thread for the user, so that no evaluation thread can be
// had; root is not bound by the limit, so root takes on the unprivileged
// account first.
bool no_thread_for_the_user() {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(unprivileged_gid) != 0 ||
                           setuid(unprivileged_uid) != 0))
        return false;
    rlimit one = {1, 1};
    return setrlimit(RLIMIT_NPROC, &one) == 0;
}

// Whether SIGSEGV has a handler in the process, as /proc shows it to others.
bool catches_segv(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (mask >> (SIGSEGV - 1) & 1) != 0;
        }
    }
    return false;
}

struct signalled_run {
    bool handler_seen = false; // the program had its handler when the signals were sent
    int wait_status = 0;
    std::string err; // what the program wrote, after the bytes that filled the pipe
};

void sleep_for_milliseconds(long milliseconds) {
    timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
    nanosleep(&pause, nullptr);
}

// Runs the program with argv under prepare, its standard error a pipe that
// is full from the start, so that the program's diagnostic blocks there with
// its fault handler in place; then sends SIGSEGV to it, as another process
// would, a few times, and only then reads the pipe.
signalled_run run_sending_segv(const char *program, const strings &argv,
                               const std::function<bool()> &prepare) {
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int flags = fcntl(err_pipe[1], F_GETFL);
    fcntl(err_pipe[1], F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, 'f');
    size_t filled = 0;
    for (;;) {
        ssize_t put = write(err_pipe[1], filler.data(), filler.size());
        if (put <= 0)
            break;
        filled += static_cast<size_t>(put);
    }
    while (write(err_pipe[1], "f", 1) == 1)
        filled++;
    fcntl(err_pipe[1], F_SETFL, flags);

    std::vector<char *> args = exec_vector(argv);
    std::vector<std::string> env_strings = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
    std::vector<char *> env = exec_vector(env_strings);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 ||
            dup2(err_pipe[1], 2) < 0 || !prepare())
            _exit(126);
        execve(program, args.data(), env.data());
        _exit(127);
    }
    close(err_pipe[1]);
    signalled_run run;
    for (int k = 0; k < 10000 && !run.handler_seen; k++) {
        run.handler_seen = catches_segv(pid);
        if (!run.handler_seen)
            sleep_for_milliseconds(1);
    }
    if (run.handler_seen) {
        for (int k = 0; k < 3; k++) {
            kill(pid, SIGSEGV);
            sleep_for_milliseconds(10);
        }
    }
    std::string bytes = read_all_and_close(err_pipe[0]);
    if (waitpid(pid, &run.wait_status, 0) != pid)
        throw std::runtime_error("waitpid failed");
    run.err = bytes.size() >= filled ? bytes.substr(filled) : bytes;
    return run;
}

} // namespace

// The signal that the caller ignores stays ignored: sent while the program
// has its own handler for stack overflows in place, deep in a nested run on
// a thread of its own, it changes nothing. Without the trap the same signal
// ends the run, which shows that it arrived while the handler was there.
TEST(IgnoredSegv, ASignalFromAnotherProcessStaysIgnored) {
    if (sanitized_build)
        GTEST_SKIP() << "a sanitizer runtime has its own handler for SIGSEGV";
    const strings argv = nested(deep, {"1", "-eq", "x"}, deep);

    signalled_run trapped =
        run_sending_segv(cond_path(), argv, [] { return ignore_segv() && small_stack_limit(); });
    ASSERT_TRUE(trapped.handler_seen) << "the program never had a handler for SIGSEGV";
    ASSERT_TRUE(WIFEXITED(trapped.wait_status)) << "signal " << WTERMSIG(trapped.wait_status);
    EXPECT_EQ(WEXITSTATUS(trapped.wait_status), 2);
    EXPECT_EQ(trapped.err, "cond: invalid integer `x'\n");

    signalled_run untrapped = run_sending_segv(cond_path(), argv, small_stack_limit);
    ASSERT_TRUE(untrapped.handler_seen) << "the program never had a handler for SIGSEGV";
    ASSERT_TRUE(WIFSIGNALED(untrapped.wait_status))
        << "without the trap the signal did not end the run: status "
        << WEXITSTATUS(untrapped.wait_status);
    EXPECT_EQ(WTERMSIG(untrapped.wait_status), SIGSEGV);
}

// A deep run under a small stack limit ends as it would without the trap:
// with its value on a thread of its own, and where no thread can be had with
// "memory exhausted" when the main stack runs out, not with the signal.
TEST(IgnoredSegv, DeepRunsEndAsWithoutTheTrap) {
    if (sanitized_build)
        GTEST_SKIP() << "the leak checker of a sanitized build needs a thread of its own at exit";
    struct row {
        const char *name;
        std::function<bool()> limits;
        strings argv;
        int status;
        std::string err;
    };
    const row rows[] = {
        {"on a thread", small_stack_limit, nested(deep, {"x", "-a", ""}, deep), 1, ""},
        {"diagnostic on a thread", small_stack_limit, nested(deep, {"1", "-eq", "x"}, deep), 2,
         "cond: invalid integer `x'\n"},
        {"no thread", [] { return small_stack_limit() && no_thread_for_the_user(); },
         nested(deep, {"x", "-a", "y"}, deep), 2, "cond: memory exhausted\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        forked_run reference = run_forked(cond_path_for_anyone(), r.argv, {"LC_ALL=C"}, r.limits);
        ASSERT_FALSE(reference.refused);
        if (r.status == 2 && reference.result.status == 0 && reference.result.err.empty())
            GTEST_SKIP() << "the stack limit of " << small_stack
                         << " bytes is not in force here: the main stack held " << deep
                         << " levels (an emulator's fixed stack?)";
        forked_run trapped = run_forked(cond_path_for_anyone(), r.argv, {"LC_ALL=C"},
                                        [&r] { return ignore_segv() && r.limits(); });
        ASSERT_FALSE(trapped.refused);
        for (const forked_run *run : {&reference, &trapped}) {
            EXPECT_EQ(run->result.signal, 0);
            EXPECT_EQ(run->result.status, r.status);
            EXPECT_EQ(run->result.err, r.err);
        }
    }
}
