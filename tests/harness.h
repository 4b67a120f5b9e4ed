// Runs the built program with an exact argument vector and collects what it
// did: exit status, the bytes on stderr and on stdout.
#ifndef COND_TESTS_HARNESS_H
#define COND_TESTS_HARNESS_H

#include "shared_helpers.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct run_options {
    std::string locale = "C"; // value of LC_ALL for the child
    bool close_stdin = false;
    bool close_stdout = false;     // the child starts with descriptor 1 closed
    bool close_stderr = false;     // the child starts with descriptor 2 closed
    std::string stdout_path;       // when set, descriptor 1 is this file, opened for writing
    std::string working_directory; // when set, the child starts there
    std::vector<std::string> extra_environment; // more NAME=VALUE entries
    // Descriptors handed to the child: {child descriptor, parent descriptor}.
    std::vector<std::pair<int, int>> inherited_descriptors;
    // The program to run, when not cond_path(): a copy of it, say.
    const char *program = nullptr;
};

struct run_result {
    int status = -1; // exit status, or -1 when the child died from a signal
    int signal = 0;  // the signal that ended it, 0 if none
    std::string err; // everything written to stderr
    std::string out; // everything written to stdout
};

// argv[0] is passed as given, also when empty; the program run is the one
// under test (cond_path()).
run_result run_cond(const std::vector<std::string> &argv, const run_options &options = {});

// What run_forked gives: the run, or that the kernel refused the vector.
struct forked_run {
    bool refused = false; // execve failed with E2BIG: no vector that long is taken
    run_result result;
};

// Thrown by run_forked when the child's preparation failed.
struct child_preparation_failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs program with exactly argv and env (sanitizer settings added) in a
// forked child that calls prepare first, for what posix_spawn cannot set up:
// limits, filters. Standard input is /dev/null; standard output and error go
// to memory files, so no amount of output can block.
forked_run run_forked(const char *program, const std::vector<std::string> &argv,
                      const std::vector<std::string> &env,
                      const std::function<bool()> &prepare = nullptr);

// run_forked with the limits set in the child.
forked_run run_limited(const char *program, const std::vector<std::string> &argv,
                       const child_limits &limits,
                       const std::vector<std::string> &env = {"LC_ALL=C"});

// Whether the floor of this build, run as run_limited runs a program,
// starts with argv and ends with status 0: where it does not, no program of
// this build starts.
bool floor_starts(const std::vector<std::string> &argv, const child_limits &limits,
                  const std::vector<std::string> &env = {"LC_ALL=C"});

// Bytes of the vector as the kernel counts them: the strings with their NULs
// and one pointer each.
size_t vector_bytes(const std::vector<std::string> &argv);

// The same with the default options but another locale.
run_result run_cond_in(const std::string &locale, const std::vector<std::string> &argv);

// Path of the program under test: the built one, or the one that the
// environment variable COND_PROGRAM names when it is set and not empty, such
// as an installed cond.
const char *cond_path();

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

// The run gave the value expected (status 0 or 1) and wrote nothing.
void expect_value(const run_result &r, bool expected);

// The run ended with status 2 and exactly "cond: <message>\n" on stderr.
void expect_failure(const run_result &r, const std::string &message);

#endif
