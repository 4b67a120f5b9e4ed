// What a caller may hand the program besides its arguments: SIGSEGV ignored
// (as "trap '' SEGV" leaves it), an address-space limit over a main stack
// that is smaller than its own limit says, and a stack limit that a long flat
// expression all but fills before its diagnostic loads the locale.
#include "fixture.h"
#include "harness.h"
#include "in_process_run.h"
#include "limited_runs.h"
#include "nesting_shapes.h"
#include "shared_helpers.h"
#include "test_locales.h"

#include "cond_config.h"

#include "support/sanitized_build.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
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
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// --- SIGSEGV ignored by the caller.

// A stack limit under which every nesting below takes a thread, and the
// depth: about as many levels as a vector under that limit may carry (the
// kernel takes 128 KiB of arguments there).
constexpr rlim_t small_stack = rlim_t{256} << 10;
constexpr int deep = 5000;

bool ignore_segv() {
    return signal(SIGSEGV, SIG_IGN) != SIG_ERR;
}

child_limits small_stack_limits() {
    child_limits limits;
    limits.stack = small_stack;
    return limits;
}

bool small_stack_limit() {
    return apply_limits(small_stack_limits());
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
    run_result run;            // standard error without the bytes that filled its pipe
};

void sleep_for_milliseconds(long milliseconds) {
    timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
    nanosleep(&pause, nullptr);
}

time_t monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// Whether the child has ended, left unreaped: its id stays its own.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// The program's handler is waited for as long as the harness waits for any
// run before it counts as hung: no run comes near it, however loaded the
// machine, so that only a program that never takes its handler fails here.
constexpr time_t hung_run_seconds = 300;

// Runs the program with argv under prepare, its standard error a pipe that
// is full from the start, so that the program's diagnostic blocks there with
// its fault handler in place; then sends SIGSEGV to it, as another process
// would, a few times, and only then is the pipe read. The handler seen is
// the program's, from its exec on, not one that this process (whose test
// code may have set the guard) left to the child before it.
signalled_run run_sending_segv(const strings &argv, const std::function<bool()> &prepare) {
    signalled_run sent;
    auto send = [&sent](pid_t pid) {
        const time_t give_up = monotonic_seconds() + hung_run_seconds;
        for (;;) {
            sent.handler_seen = catches_segv(pid);
            if (sent.handler_seen || has_ended(pid) || monotonic_seconds() >= give_up)
                break;
            sleep_for_milliseconds(1);
        }
        if (sent.handler_seen) {
            for (int k = 0; k < 3; k++) {
                kill(pid, SIGSEGV);
                sleep_for_milliseconds(10);
            }
        }
    };
    sent.run = run_cond(argv, {"LC_ALL=C", "PATH=/usr/bin:/bin"},
                        {.prepare = prepare, .stderr_starts_full = true, .while_running = send});
    return sent;
}

} // namespace

// The signal that the caller ignores stays ignored: sent while the program
// has its own handler for stack overflows in place, deep in a nested run on
// a thread of its own, it changes nothing. Without the trap the same signal
// ends the run, which shows that it arrived while the handler was there.
TEST(IgnoredSegv, ASignalFromAnotherProcessStaysIgnored) {
    SKIP_UNDER_A_WRAPPER(wrapper_takes_the_signals);
    if (sanitized_build)
        GTEST_SKIP() << "a sanitizer runtime has its own handler for SIGSEGV";
    SKIP_UNLESS_LIMITS_HOLD(small_stack_limits())
        << "; the run would not reach a thread of its own";
    const strings argv = nested(deep, {"1", "-eq", "x"}, deep);

    signalled_run trapped =
        run_sending_segv(argv, [] { return ignore_segv() && small_stack_limit(); });
    ASSERT_TRUE(trapped.handler_seen) << "the program never had a handler for SIGSEGV";
    ASSERT_EQ(trapped.run.signal, 0);
    EXPECT_EQ(trapped.run.status, 2);
    EXPECT_EQ(trapped.run.err, "cond: invalid integer `x'\n");

    signalled_run untrapped = run_sending_segv(argv, small_stack_limit);
    ASSERT_TRUE(untrapped.handler_seen) << "the program never had a handler for SIGSEGV";
    ASSERT_NE(untrapped.run.signal, 0)
        << "without the trap the signal did not end the run: status " << untrapped.run.status;
    EXPECT_EQ(untrapped.run.signal, SIGSEGV);
}

// Deep runs under a small stack limit, each as it ends without any setting
// of the caller's: with its value or diagnostic on a thread of its own, and
// where no thread can be had with "memory exhausted" when the main stack runs
// out, not with a signal.
struct deep_run_row {
    const char *name;
    std::function<bool()> limits;
    strings argv;
    int status;
    std::string err;
};

std::vector<deep_run_row> deep_run_rows() {
    return {
        {"on a thread", small_stack_limit, nested(deep, {"x", "-a", ""}, deep), 1, ""},
        {"diagnostic on a thread", small_stack_limit, nested(deep, {"1", "-eq", "x"}, deep), 2,
         "cond: invalid integer `x'\n"},
        {"no thread", [] { return small_stack_limit() && one_process_for_the_user(); },
         nested(deep, {"x", "-a", "y"}, deep), 2, "cond: memory exhausted\n"},
    };
}

// A setting that a caller leaves to the program, made in the child before
// the exec, and its name.
struct caller_setting {
    std::string name;
    std::function<bool()> make;
};

// Each deep run ends as it should without a setting, and the same with each
// of settings.
void expect_deep_runs_unchanged_by(const std::vector<caller_setting> &settings) {
    if (sanitized_build)
        GTEST_SKIP() << "the leak checker of a sanitized build needs a thread of its own at exit";
    SKIP_UNLESS_LIMITS_HOLD(small_stack_limits())
        << "; the runs would not reach a thread of their own";
    for (const deep_run_row &r : deep_run_rows()) {
        SCOPED_TRACE(r.name);
        run_result reference =
            run_cond(r.argv, {"LC_ALL=C"}, {.copy_for_anyone = true, .prepare = r.limits});
        ASSERT_FALSE(reference.refused);
        if (r.status == 2 && reference.status == 0 && reference.err.empty())
            GTEST_SKIP() << "the stack limit of " << small_stack
                         << " bytes is not in force here: the main stack held " << deep
                         << " levels (an emulator's fixed stack?)";
        EXPECT_EQ(reference.signal, 0);
        EXPECT_EQ(reference.status, r.status);
        EXPECT_EQ(reference.err, r.err);
        for (const caller_setting &setting : settings) {
            SCOPED_TRACE(setting.name);
            run_result run =
                run_cond(r.argv, {"LC_ALL=C"}, {.copy_for_anyone = true, .prepare = [&r, &setting] {
                                                    return setting.make() && r.limits();
                                                }});
            ASSERT_FALSE(run.refused);
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.status, r.status);
            EXPECT_EQ(run.err, r.err);
        }
    }
}

TEST(IgnoredSegv, DeepRunsEndAsWithoutTheTrap) {
    expect_deep_runs_unchanged_by({{"SIGSEGV ignored", ignore_segv}});
}

// --- SIGSEGV or SIGBUS blocked by the caller: a signal mask is inherited
// across exec, and a fault on a blocked signal kills the process whatever
// its handler.

std::function<bool()> blocking(std::vector<int> signals) {
    return [signals] {
        sigset_t mask;
        sigemptyset(&mask);
        for (int signal : signals)
            sigaddset(&mask, signal);
        return sigprocmask(SIG_BLOCK, &mask, nullptr) == 0;
    };
}

// Deep runs under a small stack limit end as they do without the mask.
TEST(BlockedFaults, DeepRunsEndAsWithoutTheMask) {
    expect_deep_runs_unchanged_by({{"blocked: SIGSEGV", blocking({SIGSEGV})},
                                   {"blocked: SIGBUS", blocking({SIGBUS})},
                                   {"blocked: SIGSEGV SIGBUS", blocking({SIGSEGV, SIGBUS})}});
}

// A SIGSEGV or SIGBUS that another process sends while the caller's mask
// blocks it stays blocked, as the caller asked, also while the guard has
// unblocked it for the stack's end: sent here by the preloaded setlocale,
// which a signed operand calls, with no group, on the main stack and on a
// thread, the run goes on to its diagnostic as without the signal.
TEST(BlockedFaults, ASignalSentMeanwhileStaysBlocked) {
    SKIP_UNDER_A_WRAPPER(wrapper_takes_the_signals);
    if (sanitized_build)
        GTEST_SKIP() << "a sanitizer runtime has its own handler for SIGSEGV";
    SKIP_UNLESS_LIMITS_HOLD(small_stack_limits())
        << "; the nesting would not reach the evaluation thread";
    const std::string preload = std::string("LD_PRELOAD=") + signal_in_setlocale_path_for_anyone();
    run_result probe =
        run_cond({"cond", "-0", "-eq", "0"}, {"LC_ALL=C.UTF-8", preload, "SIGNAL_IN_SETLOCALE=0"},
                 {.copy_for_anyone = true});
    ASSERT_FALSE(probe.refused);
    if (probe.status != 3 || probe.err != "the run went on after the signal\n")
        GTEST_SKIP() << "nothing can be preloaded into this build of the program (a static "
                     << "build, or an emulator's loader): status " << probe.status << ", stderr \""
                     << visible(probe.err) << "\"";
    for (int signal : {SIGSEGV, SIGBUS}) {
        for (int depth : {0, 3, 3000}) {
            SCOPED_TRACE("signal " + std::to_string(signal) + ", " + std::to_string(depth) +
                         " groups");
            const strings env = {"LC_ALL=C.UTF-8", preload,
                                 "SIGNAL_IN_SETLOCALE=" + std::to_string(signal),
                                 "SIGNAL_IN_SETLOCALE_RETURNS=1"};
            run_result run =
                run_cond(nested(depth, {"-0", "-eq", "x"}, depth), env,
                         {.copy_for_anyone = true, .prepare = [block = blocking({signal})] {
                              return block() && small_stack_limit();
                          }});
            ASSERT_FALSE(run.refused);
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err, "cond: invalid integer `x'\n");
        }
    }
}

// A signal that another process sends is ignored as the caller asked, and
// the guard stays for the stack's real end: a run whose first term takes the
// locale, where the preloaded setlocale sends the process SIGSEGV, and whose
// deep group then runs out of the main stack (no thread for it) ends with
// "memory exhausted", as without the signal. Without the trap the signal
// ends the run.
TEST(IgnoredSegv, AnIgnoredSignalLeavesTheGuardForTheStacksEnd) {
    SKIP_UNDER_A_WRAPPER(wrapper_takes_the_signals);
    if (sanitized_build)
        GTEST_SKIP() << "a sanitizer runtime has its own handler for SIGSEGV";
    SKIP_UNLESS_LIMITS_HOLD(small_stack_limits())
        << "; the run would not reach the end of the main stack";
    std::string why;
    const std::string preload = preload_entry(signal_in_setlocale_path_for_anyone(), why);
    if (preload.empty())
        GTEST_SKIP() << "nothing can be preloaded into this build of the program (a static "
                     << "build): " << why;
    const strings locale_run = {"cond", "-0", "-eq", "0"};
    strings argv = nested(deep, {"x"}, deep);
    argv.insert(argv.begin() + 1, locale_run.begin() + 1, locale_run.end());
    argv.insert(argv.begin() + 4, "-a");
    const strings env = {"LC_ALL=C.UTF-8", preload, "SIGNAL_IN_SETLOCALE_RETURNS=1"};
    auto no_thread = [] { return small_stack_limit() && one_process_for_the_user(); };
    run_result trapped = run_cond(argv, env, {.copy_for_anyone = true, .prepare = [&no_thread] {
                                                  return ignore_segv() && no_thread();
                                              }});
    ASSERT_FALSE(trapped.refused);
    if (trapped.status == 0 && trapped.err.empty())
        GTEST_SKIP() << "the stack limit of " << small_stack << " bytes is not in force here: "
                     << "the main stack held " << deep << " levels (an emulator's fixed stack?)";
    EXPECT_EQ(trapped.signal, 0);
    EXPECT_EQ(trapped.status, 2);
    EXPECT_EQ(trapped.err, "cond: memory exhausted\n");
    run_result untrapped = run_cond(argv, env, {.copy_for_anyone = true, .prepare = no_thread});
    ASSERT_FALSE(untrapped.refused);
    EXPECT_EQ(untrapped.signal, SIGSEGV);
    EXPECT_EQ(untrapped.err, "");
}

// No thread to be had, a small stack and a close of standard output that
// fails: the main stack runs out deep in the nesting, and the guard's handler
// reports it on the alternate signal stack, where the exit-time close then
// runs too and reports the close, in the locale's words: "memory exhausted"
// and "write error: ..." both whole, status 2, no signal. The second line is
// as the same run without the nesting writes it.
TEST(NoThread, StacksEndAndAFailingCloseGiveBothLines) {
    if (sanitized_build)
        GTEST_SKIP() << "the leak checker of a sanitized build needs a thread of its own at exit";
    if (!close_failure_known_here())
        GTEST_SKIP() << "no seccomp filter is known here for the processor of this build";
    SKIP_UNLESS_LIMITS_HOLD(small_stack_limits()) << "; the run would not reach the stack's end";
    auto prepare = [] {
        return small_stack_limit() && one_process_for_the_user() && make_close_of_stdout_fail(EIO);
    };
    const strings locale_settings[] = {
        {"LC_ALL=C"}, {"LC_ALL=C.UTF-8"}, {"LC_ALL=C.UTF-8", "LANGUAGE=de"}};
    for (const strings &environment : locale_settings) {
        SCOPED_TRACE(shown_args(environment));
        run_result flat;
        try {
            flat =
                run_cond({"cond", "x"}, environment, {.copy_for_anyone = true, .prepare = prepare});
        } catch (const child_preparation_failed &why) {
            GTEST_SKIP() << "the system refuses a seccomp filter (" << why.what() << ")";
        }
        ASSERT_FALSE(flat.refused);
        ASSERT_EQ(flat.status, 2);
        ASSERT_EQ(flat.err.rfind("cond: write error: ", 0), 0) << visible(flat.err);
        run_result deep_run = run_cond(nested(deep, {"x", "-a", "y"}, deep), environment,
                                       {.copy_for_anyone = true, .prepare = prepare});
        ASSERT_FALSE(deep_run.refused);
        if (deep_run.status == 2 && deep_run.err == flat.err)
            GTEST_SKIP() << "the stack limit of " << small_stack << " bytes is not in force here: "
                         << "the main stack held " << deep
                         << " levels (an emulator's fixed stack?)";
        EXPECT_EQ(deep_run.signal, 0);
        EXPECT_EQ(deep_run.status, 2);
        EXPECT_EQ(visible(deep_run.err), visible("cond: memory exhausted\n" + flat.err));
    }
}

namespace {

// --- An address-space limit over a main stack smaller than its limit.

// Exit statuses with which the child's preparation below ends it before
// exit_with_expression_status.
constexpr int cannot_prepare = 125;
constexpr int limit_not_in_force = 126;

// The bytes mapped in this process; 0 when unknown.
rlim_t mapped_now() {
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return 0;
    unsigned long long pages = 0;
    int fields = std::fscanf(statm, "%llu", &pages);
    std::fclose(statm);
    return fields == 1 ? static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE))
                       : 0;
}

// In the child: a stack limit of 64 MiB over a main stack that a mapping
// stops about 1 MiB below its start (the kernel keeps a gap of up to 1 MiB
// above a mapping), as an emulator's or a thread library's fixed stack is,
// and an address-space limit of above bytes beyond what is mapped. Ends the
// child with limit_not_in_force when a mapping beyond that limit succeeds.
void small_stack_under_address_space_limit(rlim_t above) {
    rlimit stack;
    if (getrlimit(RLIMIT_STACK, &stack) != 0)
        _exit(cannot_prepare);
    stack.rlim_cur = rlim_t{64} << 20;
    uintptr_t stack_start = main_stack_start();
    uintptr_t blocker = stack_start - (uintptr_t{1} << 20) - (uintptr_t{64} << 10);
    if (setrlimit(RLIMIT_STACK, &stack) != 0 || stack_start == 0 ||
        mmap(reinterpret_cast<void *>(blocker), 4096, PROT_NONE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) == MAP_FAILED)
        _exit(cannot_prepare);
    rlim_t mapped = mapped_now();
    rlimit address_space = {mapped + above, mapped + above};
    if (mapped == 0 || setrlimit(RLIMIT_AS, &address_space) != 0)
        _exit(cannot_prepare);
    size_t beyond = static_cast<size_t>(above + (rlim_t{1} << 20));
    void *probe = mmap(nullptr, beyond, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe != MAP_FAILED)
        _exit(limit_not_in_force);
}

} // namespace

// The main stack holds what it holds, whatever the limits say: a nesting it
// holds has its value, a deeper one ends with "memory exhausted" and its
// exit handlers, on the main stack or where the address space has no room
// for a thread's; never a signal.
TEST(SmallStackUnderAddressSpaceLimit, TheValueOrMemoryExhausted) {
    if (sanitized_build)
        GTEST_SKIP() << "the sanitizer runtime cannot start in a limited address space";
    rlimit stack;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < (rlim_t{64} << 20))
        GTEST_SKIP() << "the hard stack limit of this test is below 64 MiB";
    struct row {
        int depth;
        rlim_t above; // address space beyond what is mapped
        int status;
        const char *err;
    };
    const char *exhausted = "cond: memory exhausted\n";
    const row rows[] = {
        {500, rlim_t{64} << 20, 0, ""},
        {500, rlim_t{4} << 20, 0, ""},
        // 20,000 levels take some 2 to 5 MiB: more than the main stack holds.
        {20000, rlim_t{64} << 20, main_stack_found ? 2 : 0, main_stack_found ? exhausted : ""},
        {20000, rlim_t{4} << 20, 2, exhausted},
        {20000, rlim_t{1} << 20, 2, exhausted},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.depth) + " levels, " + std::to_string(r.above >> 10) +
                     " KiB of address space to spare");
        run_result run = run_expression_in_child(nested(r.depth, {"x", "-a", "y"}, r.depth), [&r] {
            small_stack_under_address_space_limit(r.above);
            return true;
        });
        ASSERT_EQ(run.signal, 0);
        if (run.status == limit_not_in_force)
            GTEST_SKIP() << "the address-space limit is not in force here: a mapping beyond it "
                            "succeeded (an emulator?)";
        ASSERT_NE(run.status, cannot_prepare)
            << "the child could not block its stack or set the limits";
        EXPECT_EQ(run.status, r.status);
        EXPECT_EQ(run.err, r.err);
        EXPECT_EQ(run.out, exit_handler_ran);
    }
}

namespace {

// --- A long flat expression that ends in a diagnostic near the stack limit.

struct flat_locale {
    const char *name;
    const char *quoted; // of the operand "\xc3\xa9"
};

// The C locale loads nothing; the others load their files, the compiled
// multibyte one (the last) the most, from deep under the evaluation.
const flat_locale flat_locales[] = {
    {"C", "`\\303\\251'"},
    {"C.UTF-8", "`\xc3\xa9'"},
    {"zh_CN.GB18030", "`\xc3\xa9'"},
};

void PrintTo(const flat_locale &locale, std::ostream *out) {
    *out << locale.name;
}

// "x -a x ... -a x -a 1 -eq é": terms terms of a chain, no group, and an
// invalid integer at the end.
strings flat_chain(int terms) {
    strings argv = {"cond"};
    for (int k = 0; k < terms; k++)
        argv.insert(argv.end(), {"x", "-a"});
    argv.insert(argv.end(), {"1", "-eq", "\xc3\xa9"});
    return argv;
}

// How close to the edge the program must still give its diagnostic. The
// floor takes the same locale at start; the program takes it under its own
// frames, and its quoting converts a multibyte character, which in a locale
// whose character set the C library converts through a module (GB18030)
// loads that module too: some 650 bytes beyond the floor there, measured.
constexpr size_t room_beyond_the_floor = 1024;

class CompiledLocaleFlatDiagnostic : public testing::TestWithParam<flat_locale> {};

} // namespace

// "x -a x ... -a ( 1 -eq é )": the same chain with the last term a group.
strings flat_chain_ending_in_a_group(int terms) {
    strings argv = {"cond"};
    for (int k = 0; k < terms; k++)
        argv.insert(argv.end(), {"x", "-a"});
    argv.insert(argv.end(), {"(", "1", "-eq", "\xc3\xa9", ")"});
    return argv;
}

// Under each stack limit, with the vector as large as leaves the floor
// program (the locale taken at start, the streams closed at exit) just room
// to start, less room_beyond and down from there: the diagnostic, whole, never a
// signal; "memory exhausted" instead only where that is allowed. Without the
// random shift of the stack top the room is the same in every run.
void expect_diagnostic_near_the_stack_limit(const flat_locale &locale, strings (*chain)(int),
                                            std::initializer_list<rlim_t> stack_limits,
                                            size_t room_beyond, bool memory_exhausted_allowed) {
    std::string locpath;
    std::string why_not = prepare_program_locale(test_locale_named(locale.name), locpath);
    // The operand is one printable character in each locale but C.
    if (why_not.empty())
        why_not = why_not_decoded(test_locale_named(locale.name), locpath);
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    strings environment = {std::string("LC_ALL=") + locale.name};
    if (!locpath.empty())
        environment.push_back(locpath);
    const std::string expected = std::string("cond: invalid integer ") + locale.quoted + "\n";
    for (rlim_t limit : stack_limits) {
        SCOPED_TRACE(std::to_string(limit >> 10) + " KiB of stack");
        rlimit hard;
        ASSERT_EQ(getrlimit(RLIMIT_STACK, &hard), 0);
        if (hard.rlim_max != RLIM_INFINITY && hard.rlim_max < limit)
            continue;
        child_limits limits;
        limits.stack = limit;
        limits.fixed_layout = true;
        if (!floor_starts({"cond", "x"}, limits, environment))
            GTEST_SKIP() << "no program of this build starts under a stack limit of "
                         << (limit >> 10) << " KiB (a sanitizer runtime needs more)";
        int low = 0;
        int high = 1;
        while (floor_starts(chain(high), limits, environment))
            low = high, high *= 2;
        while (high - low > 1) {
            int middle = low + (high - low) / 2;
            (floor_starts(chain(middle), limits, environment) ? low : high) = middle;
        }
        size_t edge = vector_bytes(chain(low));
        if (edge > limit)
            GTEST_SKIP() << "the stack limit is not in force here: the floor started with a vector "
                         << "of " << edge << " bytes under a limit of " << limit
                         << " (an emulator's fixed stack?)";
        int terms = low;
        while (terms > 0 && vector_bytes(chain(terms)) + room_beyond > edge)
            terms--;
        // Each term is 21 bytes of vector: 64 sizes cover 1.3 KiB.
        for (int k = 0; k < 64 && terms - k > 0; k++) {
            strings argv = chain(terms - k);
            SCOPED_TRACE(std::to_string(edge - vector_bytes(argv)) + " bytes below the edge");
            run_result run = run_cond(argv, environment, {.limits = limits});
            ASSERT_FALSE(run.refused);
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.status, 2);
            const std::string memory_exhausted = "cond: memory exhausted\n";
            EXPECT_EQ(run.err, memory_exhausted_allowed && run.err == memory_exhausted
                                   ? memory_exhausted
                                   : expected);
        }
    }
}

// A flat chain: the guard set before the locale is loaded ends a run whose
// loading finds no room with "memory exhausted" instead (i386 in GB18030,
// within the last KiB).
TEST_P(CompiledLocaleFlatDiagnostic, NearTheStackLimit) {
    SKIP_UNDER_A_WRAPPER(wrapper_takes_the_stack);
    SKIP_UNLESS_SAME_BUILD();
    if (sanitized_build)
        GTEST_SKIP() << sanitizer_at_the_stacks_edge;
    expect_diagnostic_near_the_stack_limit(
        GetParam(), flat_chain, {rlim_t{64} << 10, rlim_t{128} << 10}, room_beyond_the_floor, true);
}

// A chain whose last term is a group, in a locale that loads a large
// character map: its diagnostic comes out wherever the floor starts, up to
// the very edge, never "memory exhausted", as the room kept below the deepest
// group holds the locale's loading (on a thread of its own when the main
// stack has not that room left). In the C locale or C.UTF-8 the floor loads
// next to nothing, and the choice of a stack and a thread's creation need
// more than it right at its edge.
TEST(CompiledLocaleGroupDiagnostic, NearTheStackLimit) {
    SKIP_UNDER_A_WRAPPER(wrapper_takes_the_stack);
    SKIP_UNLESS_SAME_BUILD();
    if (sanitized_build)
        GTEST_SKIP() << sanitizer_at_the_stacks_edge;
    expect_diagnostic_near_the_stack_limit(flat_locales[2], flat_chain_ending_in_a_group,
                                           {rlim_t{64} << 10}, 0, false);
}

INSTANTIATE_TEST_SUITE_P(Locales, CompiledLocaleFlatDiagnostic, testing::ValuesIn(flat_locales),
                         [](const testing::TestParamInfo<flat_locale> &info) {
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (c == '.' || c == '-')
                                     c = '_';
                             return name;
                         });

// The same seen from outside, under an emulator whose main stack is 1 MiB
// whatever the stack limit says (valgrind's), with an address-space limit on
// the emulator and the program together, as "ulimit -v" sets it.
TEST(SmallStackUnderAddressSpaceLimit, UnderAnEmulatorsFixedStack) {
    SKIP_UNDER_A_WRAPPER(wrapper_runs_an_emulator_itself);
    SKIP_UNLESS_VALGRIND_RUNS();
    rlimit stack;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < (rlim_t{64} << 20))
        GTEST_SKIP() << "the hard stack limit of this test is below 64 MiB";
    auto run_under_valgrind = [](const strings &expression, rlim_t address_space) {
        child_limits limits;
        limits.stack = rlim_t{64} << 20;
        limits.address_space = address_space;
        return run_on_valgrinds_stack(expression, {.limits = limits});
    };
    run_result plain = run_under_valgrind({"cond", "x"}, rlim_t{1} << 30);
    if (plain.refused || plain.status != 0)
        GTEST_SKIP() << "valgrind cannot run this build of the program";
    run_result starved = run_under_valgrind({"cond", "x"}, rlim_t{16} << 20);
    if (!starved.refused && starved.status == 0)
        GTEST_SKIP() << "the address-space limit is not in force here: valgrind started in 16 MiB";
    const std::string exhausted = std::string(cond_path()) + ": memory exhausted\n";
    for (rlim_t address_space : {rlim_t{128} << 20, rlim_t{256} << 20, rlim_t{1} << 30}) {
        SCOPED_TRACE(std::to_string(address_space >> 20) + " MiB of address space");
        run_result shallow = run_under_valgrind(nested(500, {"x", "-a", "y"}, 500), address_space);
        ASSERT_FALSE(shallow.refused);
        EXPECT_EQ(shallow.signal, 0);
        EXPECT_EQ(shallow.status, 0);
        EXPECT_EQ(shallow.err, "");
        // 20,000 levels need more than the emulator's stack: where the
        // program finds the main stack it trusts the limits and meets the
        // stack's real end, else it takes a thread, which the room gives.
        run_result deep_run =
            run_under_valgrind(nested(20000, {"x", "-a", "y"}, 20000), address_space);
        ASSERT_FALSE(deep_run.refused);
        EXPECT_EQ(deep_run.signal, 0);
        EXPECT_EQ(deep_run.status, main_stack_found ? 2 : 0);
        EXPECT_EQ(deep_run.err, main_stack_found ? exhausted : "");
    }
}
