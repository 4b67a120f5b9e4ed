#include "driver/eval_stack.h"

#include "cond_config.h"
#include "driver/cursor.h"
#include "eval/parser.h"
#include "support/checked_alloc.h"
#include "support/quoting.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#if HAVE_GETAUXVAL
#include <sys/auxv.h>
#endif
#include <sys/resource.h>

static size_t nesting_bound();
static size_t stack_bytes_for(size_t depth);
static size_t main_stack_room();
[[noreturn]] static void finish_run();
[[noreturn]] static void finish_run_on_thread(size_t stack_bytes);

namespace {

// Stack that one level of nesting takes, measured on the deepest path through
// the parser (the three-argument rule handing a group's contents on to the
// general grammar): 112 to 144 bytes optimised, up to 208 unoptimised, up to
// 544 under AddressSanitizer with UndefinedBehaviorSanitizer. Nearly twice
// that is allowed: pages of a stack that are never touched cost nothing.
#if defined(COND_SANITIZED_BUILD)
constexpr size_t stack_bytes_per_level = 1024;
#elif defined(__OPTIMIZE__)
constexpr size_t stack_bytes_per_level = 256;
#else
constexpr size_t stack_bytes_per_level = 512;
#endif

// Room below the deepest group for an operator, the quoting of an operand,
// the C library's formatted output and locale loading, the dynamic linker's
// first binding of a function, and the exit handlers: measured at under
// 5 KiB, 7 KiB with the sanitizers.
#ifdef COND_SANITIZED_BUILD
constexpr size_t stack_reserve_bytes = size_t{128} << 10;
#else
constexpr size_t stack_reserve_bytes = size_t{32} << 10;
#endif

} // namespace

void run_expression(int arg_count, char **args) {
    cursor.args = args;
    cursor.arg_count = arg_count;
    cursor.next_arg = 1;
    if (arg_count < 2)
        exit(1);

    // Without a group the evaluation needs a small, fixed amount of stack,
    // which every run has: the common case asks the system nothing.
    size_t depth = nesting_bound();
    if (depth == 0)
        finish_run();
    size_t stack_bytes = stack_bytes_for(depth);
    if (stack_bytes <= main_stack_room())
        finish_run();
    finish_run_on_thread(stack_bytes);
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

static size_t stack_bytes_for(size_t depth) {
    if (depth > (SIZE_MAX - stack_reserve_bytes) / stack_bytes_per_level)
        report_memory_exhausted();
    return stack_reserve_bytes + depth * stack_bytes_per_level;
}

// What the soft RLIMIT_STACK leaves of the main stack below this frame. The
// kernel grows the main stack on demand up to that limit, counted from the
// stack's top end, which lies just past the program's file name (AT_EXECFN)
// and its end marker. Called from any other thread it finds no room.
static size_t main_stack_room() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
#if HAVE_GETAUXVAL
    uintptr_t file_name = getauxval(AT_EXECFN);
#else
    // Without the auxiliary vector the top is unknown: no room, so that a
    // nested expression runs on a stack of the size it needs.
    uintptr_t file_name = 0;
#endif
    if (file_name == 0)
        return 0;
    uintptr_t top =
        file_name + strlen(reinterpret_cast<const char *>(file_name)) + 1 + sizeof(void *);
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here >= top || top - here >= limit.rlim_cur)
        return 0;
    return limit.rlim_cur - (top - here);
}

static void finish_run() {
    bool value = eval_by_count(cursor.arg_count - 1);
    if (cursor.next_arg != cursor.arg_count)
        parse_failure("extra argument %s", quote_operand(cursor.args[cursor.next_arg]));
    exit(value ? 0 : 1);
}

static void *finish_run_from_thread(void *) {
    finish_run();
}

// A thread of its own, since its stack size is ours to choose. Its exit ends
// the whole process, exit handlers included, as it would from the main thread,
// so the join below never returns.
static void finish_run_on_thread(size_t stack_bytes) {
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, stack_bytes) != 0 ||
        pthread_create(&thread, &attributes, finish_run_from_thread, nullptr) != 0)
        report_memory_exhausted();
    pthread_join(thread, nullptr);
    abort();
}
