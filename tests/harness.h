// The one runner of the tests: a program run in a child of the test with an
// exact argument vector and environment, and what it did (exit status or
// signal, the bytes on standard error and output); the one row type of an
// end-to-end case and its check.
#ifndef COND_TESTS_HARNESS_H
#define COND_TESTS_HARNESS_H

#include "shared_helpers.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The environment of a run in locale: LC_ALL and PATH, nothing else.
std::vector<std::string> environment_in(const std::string &locale);

// One end-to-end case: the program under test run with exactly argv (argv[0]
// included, passed as it is) and env ends with status and writes exactly err
// on standard error, nothing on standard output, and no signal ends it.
struct cond_case {
    std::vector<std::string> argv;
    int status;
    std::string err;
    std::vector<std::string> env = environment_in("C");
};

// The cases with the environment of a run in locale, each.
std::vector<cond_case> in_locale(std::vector<cond_case> cases, const std::string &locale);

// How a run is set up beyond its vector and environment.
struct run_options {
    // A program other than the one under test, run as it is: the floor, a
    // test helper, valgrind. Null for the program under test (cond_path()),
    // which COND_TEST_WRAPPER runs when it is set.
    const char *program = nullptr;
    // The program under test from its copy that every account can run
    // (cond_path_for_anyone()), for a child that drops its privileges.
    bool copy_for_anyone = false;
    // Set in the child before the exec: the limits, then prepare, for what
    // only the child can arrange for itself (a filter, a mount, other ids);
    // false, with errno, ends the run with child_preparation_failed.
    child_limits limits{};
    std::function<bool()> prepare{};
    // Standard input is /dev/null, standard output and error pipes that the
    // runner drains, unless these say otherwise.
    bool close_stdout = false;
    std::string stdout_path{}; // descriptor 1 is this file, opened for writing
    bool close_stderr = false;
    // Descriptors handed to the child, {child descriptor, parent descriptor},
    // set after the standard ones.
    std::vector<std::pair<int, int>> inherited_descriptors{};
    // Standard error is a pipe that is full before the program starts, so
    // that its first write there blocks; while_running is called with the
    // child's id once the program runs, and only then is the pipe read. The
    // bytes that filled it are not part of the result.
    bool stderr_starts_full = false;
    std::function<void(pid_t)> while_running{};
};

// What a run did.
struct run_result {
    bool refused = false; // execve failed with E2BIG: the kernel takes no vector that long
    int status = -1;      // exit status, or -1 when a signal ended the run
    int signal = 0;       // the signal that ended it, 0 if none
    std::string err{};    // everything written to standard error
    std::string out{};    // everything written to standard output
};

// Thrown by the runner when the child's preparation failed.
struct child_preparation_failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs the program (the one under test unless options name another) with
// exactly argv and env, with the sanitizer settings of the test process
// added. A run that has not ended after 300 s is killed and throws
// std::runtime_error, as does an exec that fails other than with E2BIG.
run_result run_cond(const std::vector<std::string> &argv,
                    const std::vector<std::string> &env = environment_in("C"),
                    const run_options &options = {});

// Runs body, test code, in a forked child of the test under the same
// timeout: what it writes on descriptors 1 and 2 (standard input is
// /dev/null), and how the child ended, with status 0 when body returns. An
// exception out of body is thrown again here as std::runtime_error.
run_result run_in_child(const std::function<void()> &body);

// The run was delivered, no signal ended it, it ended with status and wrote
// exactly err and nothing on standard output.
void expect_outcome(const run_result &r, int status, const std::string &err);

// Runs the case, the program set up as options say, and checks its outcome.
void expect_case(const cond_case &c, const run_options &options = {});

// The same for every case, each named in a trace by its environment and
// arguments.
void expect_cases(const std::vector<cond_case> &cases, const run_options &options = {});

// The run gave the value expected (status 0 or 1) and wrote nothing.
void expect_value(const run_result &r, bool expected);

// The run ended with status 2 and exactly "cond: <message>\n" on stderr.
void expect_failure(const run_result &r, const std::string &message);

// Whether the floor of this build, run with argv, limits and env, starts
// and ends with status 0: where it does not, no program of this build starts.
bool floor_starts(const std::vector<std::string> &argv, const child_limits &limits,
                  const std::vector<std::string> &env = {"LC_ALL=C"});

// Bytes of the vector as the kernel counts them: the strings with their NULs
// and one pointer each.
size_t vector_bytes(const std::vector<std::string> &argv);

// Path of the program under test: the built one, or the one that the
// environment variable COND_PROGRAM names when it is set and not empty, such
// as an installed cond.
const char *cond_path();

// The words of the command that runs the program under test, from the
// environment variable COND_TEST_WRAPPER split at blanks (valgrind -q
// --error-exitcode=99, an emulator): the runner then runs "WRAPPER... PATH
// ARG...", where PATH is the program's path and ARG... its arguments after
// argv[0]. Empty when the variable is unset or blank.
const std::vector<std::string> &test_wrapper();

// Skips the test, with the reason, when a wrapper runs the program under test.
#define SKIP_UNDER_A_WRAPPER(why)                                                                  \
    if (!test_wrapper().empty())                                                                   \
    GTEST_SKIP() << "COND_TEST_WRAPPER runs the program under test: " << why

// Why the tests that cannot run under a wrapper skip there, by what the
// wrapper takes over.
inline constexpr const char *wrapper_takes_the_stack =
    "the program runs on a main stack that the wrapper gives it, whatever the stack limit says, "
    "and the floor of this build that the test measures it against runs without the wrapper";
inline constexpr const char *wrapper_takes_the_address_space =
    "an address-space limit bounds the wrapper and the program together, and the floor of this "
    "build that the test measures it against runs without the wrapper";
inline constexpr const char *wrapper_takes_the_signals =
    "the wrapper takes the signals that reach the process and delivers them itself, and a library "
    "preloaded into the program reaches the wrapper's loader first";
inline constexpr const char *wrapper_runs_an_emulator_itself =
    "the test runs the program under an emulator of its own, whose fixed main stack is its "
    "subject";

// A copy of the program under test that every account can run, made once per
// process: the build tree may lie where the unprivileged account of the
// privilege-dropping tests cannot search. Throws std::runtime_error when it
// cannot be made.
const char *cond_path_for_anyone();

// The same for the floor of this build, a C program that starts and ends
// as every run of cond does.
const char *floor_path_for_anyone();

// The same for the library that the stack guard's tests preload into cond,
// whose setlocale sends the process a signal.
const char *signal_in_setlocale_path_for_anyone();

// The environment entry that preloads library into the program under test:
// LD_PRELOAD=library where the program's own loader is the only one to read
// it; under qemu-user, whose own loader (the host's) reads LD_PRELOAD as well
// and refuses a library of the target, QEMU_SET_ENV=LD_PRELOAD=library,
// which qemu puts into the program's environment alone. Which of them is
// found by a run of the program in which the preloaded setlocale of
// signal_in_setlocale.c says that it ran. Empty where neither reaches the
// program (a static build); why then says what the runs did.
std::string preload_entry(const std::string &library, std::string &why);

// The stderr of a run that a signal ended, without the last line if it is
// the one in which an emulator reports that signal (qemu-user's "qemu:
// uncaught target signal 11 (Segmentation fault) - core dumped"), which the
// program did not write.
std::string without_emulator_report(const std::string &err);

// Why a test that needs programs of the same build as cond (its eager build,
// the floors) cannot run: COND_PROGRAM names another program. Null when they
// are there.
const char *same_build_programs_missing();

// Skips the test, with the reason, unless the same build's programs are there.
#define SKIP_UNLESS_SAME_BUILD()                                                                   \
    if (const char *missing_reason = same_build_programs_missing())                                \
    GTEST_SKIP() << missing_reason

// Why a sanitized build cannot be tried at the very edge of a small stack:
// its runtime allocates and takes its own locks in the handler of a fault
// (interrupting its allocator, which holds them, it waits for ever) and at
// exit, where the leak check stops the world with a thread of its own.
inline constexpr const char *sanitizer_at_the_stacks_edge =
    "a sanitizer runtime allocates and locks in a fault's handler and at exit, which hangs at "
    "the stack's edge";

// Pointers to the strings' bytes followed by a null pointer, as execve takes
// them; valid while the strings are.
std::vector<char *> exec_vector(const std::vector<std::string> &strings);

// Everything that can still be read from fd, which is then closed.
std::string read_all_and_close(int fd);

// bytes with everything outside printable ASCII shown as \xNN, for messages.
std::string visible(const std::string &bytes);

// The arguments as " [a] [b]...", each through visible() and cut at 40
// bytes, long vectors cut after 12 arguments, for a trace.
std::string shown_args(const std::vector<std::string> &args);

// "cond" and then operands.
std::vector<std::string> with_program(const std::vector<std::string> &operands);

// The locales that every table runs in.
inline const char *const both_locales[] = {"C", "C.UTF-8"};

// Switches the test process itself to a locale, for the routines run in
// place, and goes back to "C" at the end of the scope.
class locale_scope {
  public:
    explicit locale_scope(const char *name);
    ~locale_scope();
    locale_scope(const locale_scope &) = delete;
    locale_scope &operator=(const locale_scope &) = delete;
    // False when the system has no such locale.
    bool active() const {
        return active_;
    }

  private:
    bool active_;
};

#endif
