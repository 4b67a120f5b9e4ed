// The stack guard takes only the end of a stack for memory exhaustion: every
// other fault keeps the action it had, here the default one, so the process
// still dies from the signal.
#include "harness.h"
#include "shared_helpers.h"

#include "support/checked_alloc.h"
#include "support/sanitized_build.h"
#include "support/stack_guard.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

[[noreturn]] void write_to_inaccessible_page() {
    guard_stack_below(__builtin_frame_address(0));
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        _exit(125);
    *static_cast<volatile char *>(page) = 1;
    _exit(0);
}

// Faults that are not the stack's end, though they lie below the guarded
// frame: a write 16 MiB below the stack pointer, where nothing is mapped, and
// one through a null pointer; with the room of the guarded stack known (1 MiB)
// and not.
[[noreturn]] void write_far_below_the_stack(size_t room) {
    guard_stack_below(__builtin_frame_address(0), room);
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const uintptr_t distance = uintptr_t{16} << 20;
    if (here < distance)
        _exit(125);
    uintptr_t page = (here - distance) & ~uintptr_t{4095};
    // Nothing may be mapped there, which this mapping (refused if there is)
    // makes sure of, and then takes away again.
    void *mapped = mmap(reinterpret_cast<void *>(page), 4096, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped == MAP_FAILED || munmap(mapped, 4096) != 0)
        _exit(125);
    *reinterpret_cast<volatile char *>(page) = 1;
    _exit(0);
}

[[noreturn]] void write_through_null(size_t room) {
    guard_stack_below(__builtin_frame_address(0), room);
    volatile char *volatile null_pointer = nullptr;
    *null_pointer = 1;
    _exit(0);
}

// A store to address 8 with a room that reaches all but down to address 0,
// as the soft stack limit gives it where the main stack's bounds are not
// known: below every mapping of the process there is no stack.
[[noreturn]] void write_near_null_with_room_down_to_it() {
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    guard_stack_below(__builtin_frame_address(0), here - 16);
    volatile char *volatile near_null = reinterpret_cast<char *>(8);
    *near_null = 1;
    _exit(0);
}

// Stack taken level by level until there is none.
[[gnu::noinline]] int take_stack(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    // Far more levels than the thread's stack holds.
    if (depth > (1 << 20))
        return 0;
    return take_stack(depth + 1) + frame[0];
}

// The thread's stack size, which its guard is given as the room.
constexpr size_t overflowing_thread_stack = size_t{256} << 10;

void *overflow_with_faults_blocked(void *) {
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigaddset(&faults, SIGBUS);
    pthread_sigmask(SIG_BLOCK, &faults, nullptr);
    guard_stack_below(__builtin_frame_address(0), overflowing_thread_stack);
    _exit(take_stack(0) == 0 ? 0 : 3);
}

// The stack of a thread whose mask, as a caller may leave it, blocks SIGSEGV
// and SIGBUS runs out under the guard: "memory exhausted", not the signal.
// Only the thread blocks them, so that the main thread can take neither.
[[noreturn]] void overflow_on_a_thread_with_faults_blocked() {
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, overflowing_thread_stack) != 0 ||
        pthread_create(&thread, &attributes, overflow_with_faults_blocked, nullptr) != 0)
        _exit(125);
    pthread_join(thread, nullptr);
    _exit(4);
}

[[noreturn]] void send_itself(int signal) {
    guard_stack_below(__builtin_frame_address(0));
    kill(getpid(), signal);
    _exit(0);
}

// A guard already in force when the locale's loading would arm one: the
// outer guard stays, and ending it gives back the alternate signal stack from
// before it, here the caller's own. Exits 0 when so.
[[noreturn]] [[gnu::noinline]] void arm_again_below(void *callers_stack) {
    guard_stack_below_unless_guarded(__builtin_frame_address(0));
    end_stack_guard();
    stack_t now = {};
    _exit(sigaltstack(nullptr, &now) == 0 && now.ss_sp == callers_stack ? 0 : 1);
}

[[noreturn]] void lazy_guard_under_a_guard() {
    alignas(16) static char callers_stack[size_t{64} << 10];
    stack_t alternate = {};
    alternate.ss_sp = callers_stack;
    alternate.ss_size = sizeof callers_stack;
    if (sigaltstack(&alternate, nullptr) != 0)
        _exit(125);
    guard_stack_below(__builtin_frame_address(0));
    arm_again_below(callers_stack);
}

class StackGuard : public testing::Test {
  protected:
    void SetUp() override {
        if (sanitized_build)
            GTEST_SKIP() << "a sanitizer's own handler takes the faults it finds";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(StackGuard, FaultAwayFromTheStackKeepsItsSignal) {
    EXPECT_EXIT(write_to_inaccessible_page(), testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(StackGuard, FaultFarBelowTheStackKeepsItsSignal) {
    for (size_t room : {guarded_stack_room_unknown, size_t{1} << 20}) {
        SCOPED_TRACE("room " + std::to_string(room));
        EXPECT_EXIT(write_far_below_the_stack(room), testing::KilledBySignal(SIGSEGV), "");
        EXPECT_EXIT(write_through_null(room), testing::KilledBySignal(SIGSEGV), "");
    }
}

TEST_F(StackGuard, FaultNearTheNullPageIsNoStacksEnd) {
    EXPECT_EXIT(write_near_null_with_room_down_to_it(), testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(StackGuard, StackEndOnAThreadThatBlocksTheFaults) {
    EXPECT_EXIT(overflow_on_a_thread_with_faults_blocked(), testing::ExitedWithCode(failure_status),
                ": memory exhausted\n");
}

TEST_F(StackGuard, SignalSentByAProcessKeepsItsAction) {
    EXPECT_EXIT(send_itself(SIGSEGV), testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(send_itself(SIGBUS), testing::KilledBySignal(SIGBUS), "");
}

TEST_F(StackGuard, LazyGuardLeavesAGuardInForceAsItIs) {
    EXPECT_EXIT(lazy_guard_under_a_guard(), testing::ExitedWithCode(0), "");
}

// A signal that another process sends while a run evaluates, here from
// setlocale, which a signed operand calls in C.UTF-8: the whole process dies
// by it, also when the evaluation runs on a thread of its own (3,000 groups
// under a 256 KiB stack) while the main thread waits for it. The kernel gives
// a signal sent to the process to any thread that does not block it, and the
// evaluating thread must not go on meanwhile. A signal sent to the main
// thread alone (tgkill) ends the process too, before the diagnostic that the
// run goes on to (the preloaded setlocale returns, and the second operand is
// no integer). Each run is a new draw of where the signal lands and of which
// thread is quicker, hence the repeats. (Under qemu-user the rows on a thread
// could not pass however deep they went: it keeps a signal sent to the
// process for the thread that the host gave it to, the main thread, which
// blocks it, and the sending thread goes on.)
struct sent_signal_case {
    const char *name;
    int signal;
    int depth;
    rlim_t stack;
    bool on_thread;
    bool to_main_thread;
};

const sent_signal_case sent_signal_cases[] = {
    {"no group", SIGSEGV, 0, rlim_t{8} << 20, false, false},
    {"main stack", SIGSEGV, 3, rlim_t{8} << 20, false, false},
    {"main stack, to the main thread", SIGSEGV, 3, rlim_t{8} << 20, false, true},
    {"thread", SIGSEGV, 3000, rlim_t{256} << 10, true, false},
    {"thread, SIGBUS", SIGBUS, 3000, rlim_t{256} << 10, true, false},
    {"thread, to the main thread", SIGSEGV, 3000, rlim_t{256} << 10, true, true},
    {"thread, SIGBUS to the main thread", SIGBUS, 3000, rlim_t{256} << 10, true, true},
};

// The limits of a row of the tables below, under the stack limit given, or
// why the row cannot run. Where a limit set in a child does not hold (an
// emulator's), a row on the main stack, of a few groups at most, keeps the
// limit that this test has, and a row on a thread cannot run: the rows on a
// thread come last, so that what ran before them stands and the test stops
// there.
std::string row_limits(rlim_t stack, bool on_thread, child_limits &limits) {
    limits.stack = stack;
    std::string why_not = why_limits_do_not_hold(limits);
    if (why_not.empty())
        return "";
    if (on_thread)
        return why_not + "; the nesting would not reach the evaluation thread";
    limits.stack.reset();
    return "";
}

TEST(SentSignal, EndsTheWholeProcessWhereverTheRunEvaluates) {
    if (sanitized_build)
        GTEST_SKIP() << "a sanitizer's own handler takes the signals it finds";
    std::string why;
    const std::string preload = preload_entry(SIGNAL_IN_SETLOCALE_PATH, why);
    if (preload.empty())
        GTEST_SKIP() << "nothing can be preloaded into this build of the program (a static "
                     << "build): " << why;
    // With signal 0 the preloaded setlocale sends nothing and says that the
    // run went on: the floor of this build ends so, or, where it calls no
    // setlocale, as without the preload.
    forked_run floor =
        run_forked(FLOOR_PATH, {"cond", "x"}, {"LC_ALL=C", preload, "SIGNAL_IN_SETLOCALE=0"});
    const bool went_on =
        floor.result.status == 3 && floor.result.err == "the run went on after the signal\n";
    const bool untouched = floor.result.status == 0 && floor.result.err.empty();
    if (floor.refused || floor.result.signal != 0 || !(went_on || untouched))
        GTEST_SKIP() << "a program of this build started with " << preload
                     << " does not run as it does here natively (status " << floor.result.status
                     << ", signal " << floor.result.signal << ", stderr \""
                     << visible(floor.result.err) << "\")";
    for (const sent_signal_case &c : sent_signal_cases) {
        SCOPED_TRACE(c.name);
        child_limits limits;
        if (std::string why_not = row_limits(c.stack, c.on_thread, limits); !why_not.empty())
            GTEST_SKIP() << why_not;
        const std::vector<std::string> argv =
            nested(c.depth, {"-0", "-eq", c.to_main_thread ? "x" : "0"}, c.depth);
        std::vector<std::string> env = {"LC_ALL=C.UTF-8", preload,
                                        "SIGNAL_IN_SETLOCALE=" + std::to_string(c.signal)};
        if (c.to_main_thread)
            env.insert(env.end(),
                       {"SIGNAL_IN_SETLOCALE_TO_MAIN_THREAD=1", "SIGNAL_IN_SETLOCALE_RETURNS=1"});
        for (int run = 0; run < 40; run++) {
            forked_run r = run_limited(cond_path(), argv, limits, env);
            ASSERT_FALSE(r.refused);
            ASSERT_EQ(r.result.signal, c.signal) << "run " << run << ": status " << r.result.status
                                                 << ", stderr " << visible(r.result.err);
            ASSERT_EQ(without_emulator_report(r.result.err), "") << "run " << run;
        }
    }
}

// A real fault, no stack's end, in a run under the guard: a stat that
// stores to address 8 (fault_in_stat.c), preloaded, keeps its signal, and
// nothing is written, on the main stack and on the evaluation thread (3,000
// groups under a 256 KiB stack) as without a group, where no guard is set.
struct stat_fault_case {
    const char *name;
    int depth;
    rlim_t stack;
    bool on_thread;
};

const stat_fault_case stat_fault_cases[] = {
    {"no group", 0, rlim_t{8} << 20, false},
    {"main stack", 3, rlim_t{8} << 20, false},
    {"thread", 3000, rlim_t{256} << 10, true},
};

TEST(RealFault, StoreToAddressEightKeepsItsSignalWhereverTheRunEvaluates) {
    if (sanitized_build)
        GTEST_SKIP() << "a sanitizer's own handler takes the faults it finds";
    std::string why;
    const std::string preload = preload_entry(FAULT_IN_STAT_PATH, why);
    if (preload.empty())
        GTEST_SKIP() << "nothing can be preloaded into this build of the program (a static "
                     << "build): " << why;
    for (const stat_fault_case &c : stat_fault_cases) {
        SCOPED_TRACE(c.name);
        child_limits limits;
        if (std::string why_not = row_limits(c.stack, c.on_thread, limits); !why_not.empty())
            GTEST_SKIP() << why_not;
        forked_run r = run_limited(cond_path(), nested(c.depth, {"-e", "/", "-a", "x"}, c.depth),
                                   limits, {"LC_ALL=C", preload});
        ASSERT_FALSE(r.refused);
        EXPECT_EQ(r.result.signal, SIGSEGV)
            << "status " << r.result.status << ", stderr " << visible(r.result.err);
        EXPECT_EQ(without_emulator_report(r.result.err), "");
    }
}

} // namespace
