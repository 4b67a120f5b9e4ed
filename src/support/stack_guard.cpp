#include "support/stack_guard.h"

#include "support/checked_alloc.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// A fault this close to the stack pointer, either side, is the frame being
// built running off the stack: a call's return address and the red zone lie
// below it, a new frame's own stores above it.
constexpr uintptr_t fault_window_bytes = uintptr_t{64} << 10;

// The handler's own stack, where the report then runs. Static, so that it is
// there when nothing more can be mapped, and untouched (and so free) in every
// run that never faults. Only one thread evaluates at a time.
alignas(16) char alternate_stack[size_t{64} << 10];

// The frame that the guarded stack is used below, 0 while not guarded; one
// for each thread, as each has a stack of its own.
thread_local volatile uintptr_t guarded_top = 0;
// The lowest address the guarded stack reaches, 0 when unknown.
thread_local volatile uintptr_t guarded_bottom = 0;
thread_local stack_t previous_alternate_stack;

struct sigaction previous_segv_action;
struct sigaction previous_bus_action;
bool handlers_installed = false;

// The fault signals that the caller left blocked, as the first guard found
// them. A fault on a blocked signal kills the process whatever its handler,
// so a guarded thread unblocks both; one of these that a process sends is
// held back and sent again, blocked, when the guard ends.
sigset_t caller_blocked_faults;
volatile sig_atomic_t held_back_segv = 0;
volatile sig_atomic_t held_back_bus = 0;

// A thread that waits, its fault signals blocked, while another evaluates,
// and the two semaphores of their hand-over: the evaluating thread wakes the
// waiting one before a diagnostic line shows and when it is done, and after
// the first waits for it to have taken what was sent to it.
volatile bool a_thread_waits = false;
pthread_t waiting_thread;
volatile bool evaluation_done = false;
sem_t waiting_thread_wakes;
sem_t evaluating_thread_resumes;

// The fault signals, each handled alike, and as a set, filled when the
// handlers are installed. Static, as are the caller's mask and the handler's
// record: the guard is armed where a run without a group may have little
// stack left, and whatever arming takes of it runs unguarded.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS};
sigset_t fault_set;
bool fault_set_filled = false;
sigset_t callers_mask;

} // namespace

static void on_fault(int signal, siginfo_t *info, void *context);
static const sigset_t &fault_signal_set();
static void take_sent_signal(int signal);
static void take_signals_sent_to_this_thread();
static bool is_stack_overflow(const siginfo_t *info, void *context);
static bool interrupted_stack_pointer(void *context, uintptr_t &stack_pointer);
static bool use_alternate_stack();
static void install_fault_handlers();
static size_t stack_limit();

void guard_stack_below(const void *frame, size_t room) {
    if (!use_alternate_stack())
        return;
    install_fault_handlers();
    pthread_sigmask(SIG_UNBLOCK, &fault_signal_set(), nullptr);
    guarded_top = reinterpret_cast<uintptr_t>(frame);
    set_guarded_stack_room(room);
}

// The room is set once the guard is in force, so that its call is watched
// too; the arming itself takes no more stack than it must, as it runs where
// the loading would.
void guard_stack_below_unless_guarded(const void *frame) {
    if (guarded_top != 0)
        return;
    guard_stack_below(frame);
    set_guarded_stack_room(stack_limit());
}

soft_limits read_soft_limits() {
    soft_limits limits = {};
    struct rlimit limit = {};
    limits.stack_read = getrlimit(RLIMIT_STACK, &limit) == 0;
    limits.stack = limit.rlim_cur;
    limits.address_space_read = getrlimit(RLIMIT_AS, &limit) == 0;
    limits.address_space = limit.rlim_cur;
    return limits;
}

// The soft RLIMIT_STACK, or guarded_stack_room_unknown without one. Only runs
// that load a locale ask, and the system calls are small beside the loading.
[[gnu::noinline]] static size_t stack_limit() {
    const soft_limits limits = read_soft_limits();
    if (!limits.stack_read || limits.stack == RLIM_INFINITY || limits.stack > SIZE_MAX)
        return guarded_stack_room_unknown;
    return static_cast<size_t>(limits.stack);
}

// A room that reaches below memory known to be something else (this
// program's data, the C library's, where its standard error stream lies, and
// the calling thread's own: all lie below a main stack) reaches no further
// than that. No routine's address is taken for it: that would cost every run
// a symbol look-up at start. The guarded stack cannot grow over a mapping,
// and a fault below it, down to the null page, is no stack's end.
void set_guarded_stack_room(size_t room) {
    uintptr_t top = guarded_top;
    uintptr_t bottom = room != guarded_stack_room_unknown && room < top ? top - room : 0;
    if (bottom != 0) {
        const uintptr_t elsewhere[] = {
            reinterpret_cast<uintptr_t>(alternate_stack + sizeof alternate_stack),
            reinterpret_cast<uintptr_t>(stderr),
            reinterpret_cast<uintptr_t>(&guarded_bottom) + sizeof guarded_bottom,
        };
        for (uintptr_t address : elsewhere)
            if (address < top && address + fault_window_bytes > bottom)
                bottom = address + fault_window_bytes;
    }
    guarded_bottom = bottom;
}

void end_stack_guard() {
    if (guarded_top == 0)
        return;
    guarded_top = 0;
    guarded_bottom = 0;
    sigaltstack(&previous_alternate_stack, nullptr);
    pthread_sigmask(SIG_BLOCK, &caller_blocked_faults, nullptr);
    // Pending again, for the whole process, as the caller's mask keeps them.
    if (held_back_segv != 0) {
        held_back_segv = 0;
        kill(getpid(), SIGSEGV);
    }
    if (held_back_bus != 0) {
        held_back_bus = 0;
        kill(getpid(), SIGBUS);
    }
}

void block_faults_while_waiting(sigset_t &mask_before) {
    pthread_sigmask(SIG_BLOCK, &fault_signal_set(), &mask_before);
    sem_init(&waiting_thread_wakes, 0, 0);
    sem_init(&evaluating_thread_resumes, 0, 0);
    evaluation_done = false;
    waiting_thread = pthread_self();
    a_thread_waits = true;
}

void wait_for_evaluating_thread() {
    for (;;) {
        while (sem_wait(&waiting_thread_wakes) != 0) {
        }
        if (evaluation_done)
            break;
        take_signals_sent_to_this_thread();
        sem_post(&evaluating_thread_resumes);
    }
    a_thread_waits = false;
}

void evaluating_thread_done() {
    if (!a_thread_waits || evaluation_done)
        return;
    evaluation_done = true;
    sem_post(&waiting_thread_wakes);
}

void let_waiting_thread_take_its_signals() {
    if (!a_thread_waits || pthread_equal(pthread_self(), waiting_thread) != 0)
        return;
    int saved_errno = errno;
    sem_post(&waiting_thread_wakes);
    while (sem_wait(&evaluating_thread_resumes) != 0) {
    }
    errno = saved_errno;
}

// A fault signal sent to the waiting thread itself (one sent to the process
// meets the evaluating thread, which does not block it) takes its action
// now, before the run shows more, as it would have at once in a process of
// one thread: raised again under the action it had before, and let through.
// Out of line, and its sets static (one thread waits at a time): the waiting
// thread may wait where its own stack is all but full.
[[gnu::noinline]] static void take_signals_sent_to_this_thread() {
    static sigset_t pending;
    if (sigpending(&pending) != 0)
        return;
    for (int signal : fault_signals) {
        if (sigismember(&pending, signal) != 1 || sigismember(&caller_blocked_faults, signal) == 1)
            continue;
        static sigset_t just_this;
        sigemptyset(&just_this);
        sigaddset(&just_this, signal);
        timespec no_wait = {};
        if (sigtimedwait(&just_this, nullptr, &no_wait) != signal)
            continue;
        take_sent_signal(signal);
        pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
        pthread_sigmask(SIG_BLOCK, &just_this, nullptr);
    }
}

// The report runs in the handler, on the alternate stack, since the stack
// that faulted has no room left for it. exit() is not async-signal-safe,
// and it is safe here because of what the interrupted code can hold. The
// parser and the operators hold nothing. A C library routine that an
// operator or a diagnostic calls may hold a lock: a stream's lock is
// recursive for its thread (the same thread reports), and the report needs
// neither the allocator's lock (it allocates nothing: the line is one writev
// of its pieces, and standard output is never written) nor the locale's
// (the exit-time close takes the locale only after a failed write to
// standard output). A fault inside setlocale, which may
// hold the locale's lock, comes after the locale is marked as taken, so the
// exit-time close does not take it again.
static void on_fault(int signal, siginfo_t *info, void *context) {
    if (guarded_top != 0 && is_stack_overflow(info, context)) {
        // A fault in the report itself meets the action from before.
        guarded_top = 0;
        pthread_sigmask(SIG_UNBLOCK, &fault_signal_set(), nullptr);
        report_memory_exhausted();
    }
    if (info->si_code <= 0) {
        take_sent_signal(signal);
        return;
    }
    // Any other fault: the action it had before, which the faulting
    // instruction meets again on return.
    sigaction(signal, signal == SIGBUS ? &previous_bus_action : &previous_segv_action, nullptr);
}

// A signal that a process sent, as the caller's settings take it. One that
// the caller blocked is held back, to be pending again when the guard ends.
// One that the caller ignores is ignored here too, and the handler stays
// for the stack's real end: put back, the caller's SIG_IGN would let the
// kernel end the run by the signal there. Any other is raised again under
// the action it had before; in the handler it stays blocked until the
// handler returns.
static void take_sent_signal(int signal) {
    if (sigismember(&caller_blocked_faults, signal) == 1) {
        (signal == SIGBUS ? held_back_bus : held_back_segv) = 1;
        return;
    }
    const struct sigaction &previous =
        signal == SIGBUS ? previous_bus_action : previous_segv_action;
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN)
        return;
    sigaction(signal, &previous, nullptr);
    raise(signal);
}

static bool is_stack_overflow(const siginfo_t *info, void *context) {
    if (info->si_code <= 0)
        return false;
    auto fault_address = reinterpret_cast<uintptr_t>(info->si_addr);
    uintptr_t top = guarded_top;
    if (fault_address >= top)
        return false;
    uintptr_t stack_pointer;
    if (interrupted_stack_pointer(context, stack_pointer))
        return stack_pointer < top && fault_address + fault_window_bytes >= stack_pointer &&
               fault_address < stack_pointer + fault_window_bytes;
    // Without the stack pointer, only the bounds of the stack tell: a fault
    // near its lower end, or in the part of it that could not be had.
    uintptr_t bottom = guarded_bottom;
    return bottom != 0 && fault_address + fault_window_bytes >= bottom;
}

// Asked of a context of no fault: the answer is the processor's, not the
// context's. Static, as a context is large and a zeroed local one would be
// filled by a call.
bool guard_reads_stack_pointer() {
    static ucontext_t no_fault;
    uintptr_t stack_pointer;
    return interrupted_stack_pointer(&no_fault, stack_pointer);
}

// Where the stack pointer stood at the fault, on each processor whose saved
// registers the guard knows by name; false on any other.
static bool interrupted_stack_pointer(void *context, uintptr_t &stack_pointer) {
    [[maybe_unused]] const mcontext_t &registers = static_cast<ucontext_t *>(context)->uc_mcontext;
#if defined(COND_GUARD_BY_BOUNDS)
    // The build that takes the path of a processor not named here.
    stack_pointer = 0;
    return false;
#elif defined(__x86_64__) && defined(REG_RSP)
    stack_pointer = static_cast<uintptr_t>(registers.gregs[REG_RSP]);
#elif defined(__i386__) && defined(REG_ESP)
    stack_pointer = static_cast<uintptr_t>(registers.gregs[REG_ESP]);
#elif defined(__aarch64__)
    stack_pointer = static_cast<uintptr_t>(registers.sp);
#elif defined(__arm__)
    stack_pointer = static_cast<uintptr_t>(registers.arm_sp);
#elif defined(__s390x__) || defined(__s390__)
    // General register 15 is the stack pointer.
    stack_pointer = static_cast<uintptr_t>(registers.gregs[15]);
#elif defined(__powerpc64__)
    // General purpose register 1 is the stack pointer.
    stack_pointer = static_cast<uintptr_t>(registers.gp_regs[1]);
#elif defined(__riscv) && defined(REG_SP)
    stack_pointer = static_cast<uintptr_t>(registers.__gregs[REG_SP]);
#elif defined(__mips__)
    // General register 29 is the stack pointer, saved 64 bits wide by every
    // ABI.
    stack_pointer = static_cast<uintptr_t>(registers.gregs[29]);
#else
    stack_pointer = 0;
    return false;
#endif
    return true;
}

// The alternate stack belongs to the thread that sets it; without one the
// handler would have no stack to run on.
static bool use_alternate_stack() {
    stack_t alternate = {};
    alternate.ss_sp = alternate_stack;
    alternate.ss_size = sizeof alternate_stack;
    return sigaltstack(&alternate, &previous_alternate_stack) == 0;
}

static const sigset_t &fault_signal_set() {
    if (!fault_set_filled) {
        sigemptyset(&fault_set);
        for (int signal : fault_signals)
            sigaddset(&fault_set, signal);
        fault_set_filled = true;
    }
    return fault_set;
}

// Once per process: a second call would take the handler itself for the
// action to fall back on. The first guard is the main thread's, whose mask
// is still the caller's.
static void install_fault_handlers() {
    if (handlers_installed)
        return;
    pthread_sigmask(SIG_BLOCK, nullptr, &callers_mask);
    sigemptyset(&caller_blocked_faults);
    for (int signal : fault_signals)
        if (sigismember(&callers_mask, signal) == 1)
            sigaddset(&caller_blocked_faults, signal);
    // Static, as it is needed once, and off the stack, which may be all but
    // used up where the guard is set.
    static struct sigaction action;
    action.sa_sigaction = on_fault;
    // SA_RESTART: a signal that another process sent and that the caller's
    // action ignores returns from the handler, and a write of the diagnostic
    // that it interrupted goes on instead of failing with EINTR.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, &previous_segv_action) != 0)
        return;
    sigaction(SIGBUS, &action, &previous_bus_action);
    handlers_installed = true;
}
