#include "driver/stack_choice.h"

#include "cond_config.h"

#include "eval/cursor.h"
#include "eval/parser.h"
#include "support/environment_locale.h"
#include "support/sanitized_build.h"
#include "support/stack_guard.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if HAVE_GETAUXVAL
#include <sys/auxv.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

static size_t nesting_bound();
[[gnu::noinline]] static bool eval_nested_under_guard(size_t depth);
static size_t stack_bytes_for(size_t depth);
static size_t stack_limit_room(const soft_limits &limits);
static size_t main_stack_extent(const soft_limits &limits, size_t by_address_space);
static size_t address_space_room(const soft_limits &limits);
static size_t mapped_bytes();
static uintptr_t main_stack_top();
static bool eval_on_own_thread(size_t stack_bytes, bool &value);

namespace {

// Room below the deepest group for an operator, the quoting of an operand,
// the locale's loading, the dynamic linker's first binding of a function,
// and the exit handlers: measured at under 5 KiB, 7 KiB with the sanitizers.
#ifdef COND_SANITIZED_BUILD
constexpr size_t stack_reserve_bytes = size_t{128} << 10;
#else
constexpr size_t stack_reserve_bytes = size_t{32} << 10;
#endif

} // namespace

bool eval_on_enough_stack() {
    // The choice of a stack, whose locals would otherwise widen this frame,
    // stays out of line (the narrow-frame rule, driver/stack_choice.h).
    size_t depth = nesting_bound();
    if (depth == 0)
        return eval_by_count(cursor.arg_count - 1);
    return eval_nested_under_guard(depth);
}

static bool eval_nested_under_guard(size_t depth) {
    // The choice itself takes stack too, which a vector that all but fills
    // the main stack may not leave.
    guard_stack_below(__builtin_frame_address(0));
    const soft_limits limits = read_soft_limits();
    size_t stack_bytes = stack_bytes_for(depth);
    // What the main stack can still grow by below this frame: the kernel
    // counts its growth against the address-space limit as well as the stack
    // limit.
    size_t by_address_space = address_space_room(limits);
    size_t room = stack_limit_room(limits);
    if (by_address_space < room)
        room = by_address_space;
    size_t extent = main_stack_extent(limits, by_address_space);
    // A guard that reads no stack pointer sees the main stack's end only
    // within the bounds that the limits give: without them a thread's stack,
    // whose size is known, is the one it can watch.
    if (extent == guarded_stack_room_unknown && !guard_reads_stack_pointer())
        room = 0;
    bool value;
    if (stack_bytes <= room || !eval_on_own_thread(stack_bytes, value)) {
        set_guarded_stack_room(extent);
        value = eval_by_count(cursor.arg_count - 1);
    }
    end_stack_guard();
    return value;
}

// Every level of recursion opens at a "(" argument: a group is the only form
// that evaluates an expression inside a term, the rules by count recurse only
// into forms with fewer arguments or into the general grammar, and the cursor
// never reads an argument twice.
static size_t nesting_bound() {
    size_t depth = 0;
    for (int k = 1; k < cursor.arg_count; k++) {
        const char *arg = cursor.args[k];
        depth += static_cast<size_t>(arg[0] == '(' && arg[1] == '\0');
    }
    return depth;
}

// A depth whose stack cannot even be counted cannot be had either; the guard
// ends such a run when its nesting really goes that deep.
static size_t stack_bytes_for(size_t depth) {
    if (depth > (SIZE_MAX - stack_reserve_bytes) / stack_bytes_per_level)
        return SIZE_MAX;
    return stack_reserve_bytes + depth * stack_bytes_per_level;
}

// What the soft RLIMIT_STACK leaves of the main stack below this frame; the
// limit counts from the stack's top end. Called from any other thread it
// finds no room.
static size_t stack_limit_room(const soft_limits &limits) {
    if (!limits.stack_read)
        return 0;
    if (limits.stack == RLIM_INFINITY)
        return SIZE_MAX;
    uintptr_t top = main_stack_top();
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here >= top || top - here >= limits.stack)
        return 0;
    return limits.stack - (top - here);
}

// How far below this frame the main stack can reach at most, whatever its
// top and the vector above: no further than the soft RLIMIT_STACK, nor, by
// more than the pages already mapped below this frame (1 MiB is plenty),
// than what the soft RLIMIT_AS leaves; unknown without either limit.
static size_t main_stack_extent(const soft_limits &limits, size_t by_address_space) {
    size_t extent = guarded_stack_room_unknown;
    if (limits.stack_read && limits.stack != RLIM_INFINITY && limits.stack <= SIZE_MAX)
        extent = static_cast<size_t>(limits.stack);
    if (limits.address_space_read && limits.address_space != RLIM_INFINITY) {
        if (by_address_space < SIZE_MAX - (size_t{1} << 20))
            by_address_space += size_t{1} << 20;
        if (extent == guarded_stack_room_unknown || by_address_space < extent)
            extent = by_address_space;
    }
    return extent;
}

// The main stack's top end, 0 when unknown: it lies just past the program's
// file name (AT_EXECFN) and its end marker.
static uintptr_t main_stack_top() {
#if HAVE_GETAUXVAL
    uintptr_t file_name = getauxval(AT_EXECFN);
#else
    // Without the auxiliary vector the top is unknown: no room, so that a
    // nested expression runs on a stack of the size it needs.
    uintptr_t file_name = 0;
#endif
    if (file_name == 0)
        return 0;
    return file_name + strlen(reinterpret_cast<const char *>(file_name)) + 1 + sizeof(void *);
}

// What the soft RLIMIT_AS leaves beyond what is mapped already; none when
// that cannot be read.
static size_t address_space_room(const soft_limits &limits) {
    if (!limits.address_space_read)
        return 0;
    if (limits.address_space == RLIM_INFINITY)
        return SIZE_MAX;
    size_t mapped = mapped_bytes();
    if (mapped == 0 || mapped >= limits.address_space)
        return 0;
    return static_cast<size_t>(limits.address_space - mapped);
}

// The size of the address space in use, the first field of /proc/self/statm
// (in pages); 0 when it cannot be read. fscanf rather than read(2) into a
// buffer: a read whose size the compiler can prove safe stays unchecked in a
// fortified build, and packaging checks take a program that calls a routine
// with a checked variant, and no checked one, for a program built unfortified.
static size_t mapped_bytes() {
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return 0;
    // The digits as text, then converted with a check: a number out of range
    // is then an unreadable size, not undefined behaviour.
    char digits[21];
    int fields = fscanf(statm, "%20[0-9]", digits);
    fclose(statm);
    if (fields != 1)
        return 0;
    char *end;
    errno = 0;
    unsigned long long pages = strtoull(digits, &end, 10);
    long page_size = sysconf(_SC_PAGESIZE);
    if (errno != 0 || *end != '\0' || page_size <= 0 ||
        pages > SIZE_MAX / static_cast<size_t>(page_size))
        return 0;
    return static_cast<size_t>(pages) * static_cast<size_t>(page_size);
}

namespace {

// Where a thread's value is handed back; a thread that fails ends the whole
// process instead, exit handlers included, as it would from the main thread.
bool thread_value;

// The signal mask from before the main thread blocked the faults, which the
// evaluating thread takes on.
sigset_t mask_before_wait;

} // namespace

static void *eval_as_thread(void *stack_bytes) {
    pthread_sigmask(SIG_SETMASK, &mask_before_wait, nullptr);
    // The thread's stack ends about its size below this first frame.
    guard_stack_below(__builtin_frame_address(0), *static_cast<size_t *>(stack_bytes));
    thread_value = eval_by_count(cursor.arg_count - 1);
    end_stack_guard();
    evaluating_thread_done();
    return nullptr;
}

// A thread of its own, since its stack size is ours to choose. False when
// none can be had, for whatever reason: too large a stack for the address
// space, a limit on threads or processes, or a system without them.
static bool eval_on_own_thread(size_t stack_bytes, bool &value) {
    if (stack_bytes < static_cast<size_t>(PTHREAD_STACK_MIN))
        stack_bytes = PTHREAD_STACK_MIN;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    // The kernel gives a SIGSEGV or SIGBUS that another process sends to any
    // thread that does not block it, the main thread first. Taken here, its
    // action would end the process only once this thread ran again, while the
    // evaluating thread went on, and that one may end the run first. So the
    // main thread blocks them while it waits, from before the thread is
    // created, and such a signal meets the thread that evaluates.
    block_faults_while_waiting(mask_before_wait);
    pthread_t thread;
    bool created = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                   pthread_create(&thread, &attributes, eval_as_thread, &stack_bytes) == 0;
    pthread_attr_destroy(&attributes);
    // The thread has read arguments by now: it cannot be run again.
    if (created) {
        wait_for_evaluating_thread();
        if (pthread_join(thread, nullptr) != 0)
            abort();
    }
    pthread_sigmask(SIG_SETMASK, &mask_before_wait, nullptr);
    if (!created)
        return false;
    use_locale_taken_on_another_thread();
    value = thread_value;
    return true;
}
