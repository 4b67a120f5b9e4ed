#include "support/stack_guard.h"

#include "support/checked_alloc.h"

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/resource.h>
#include <ucontext.h>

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

} // namespace

static void on_fault(int signal, siginfo_t *info, void *context);
static bool is_stack_overflow(const siginfo_t *info, void *context);
static bool interrupted_stack_pointer(void *context, uintptr_t &stack_pointer);
static bool use_alternate_stack();
static void install_fault_handlers();
static size_t stack_limit();

void guard_stack_below(const void *frame, size_t room) {
    if (!use_alternate_stack())
        return;
    install_fault_handlers();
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

// The soft RLIMIT_STACK, or guarded_stack_room_unknown without one. Only runs
// that load a locale ask, and the system call is small beside the loading.
[[gnu::noinline]] static size_t stack_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > SIZE_MAX)
        return guarded_stack_room_unknown;
    return static_cast<size_t>(limit.rlim_cur);
}

void set_guarded_stack_room(size_t room) {
    uintptr_t top = guarded_top;
    guarded_bottom = room != guarded_stack_room_unknown && room < top ? top - room : 0;
}

void end_stack_guard() {
    if (guarded_top == 0)
        return;
    guarded_top = 0;
    guarded_bottom = 0;
    sigaltstack(&previous_alternate_stack, nullptr);
}

// The report runs in the handler, on the alternate stack, since the stack
// that faulted has no room left for it. Neither error() nor exit() is
// async-signal-safe, and they are safe here because of what the interrupted
// code can hold. The parser and the operators hold nothing. A C library
// routine that an operator or a diagnostic calls may hold a lock: a stream's
// lock is recursive for its thread (the same thread reports), and the report
// needs neither the allocator's lock (it allocates nothing: standard error
// is unbuffered and standard output never written) nor the locale's
// (error() formats "%s", and the exit-time close takes the locale only after
// a failed write to standard output). A fault inside setlocale, which may
// hold the locale's lock, comes after the locale is marked as taken, so the
// exit-time close does not take it again.
static void on_fault(int signal, siginfo_t *info, void *context) {
    if (guarded_top != 0 && is_stack_overflow(info, context)) {
        // A fault in the report itself meets the action from before.
        guarded_top = 0;
        sigset_t faults;
        sigemptyset(&faults);
        sigaddset(&faults, SIGSEGV);
        sigaddset(&faults, SIGBUS);
        pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
        report_memory_exhausted();
    }
    // A signal that a process sent and that the caller ignores is ignored
    // here too, and the handler stays for the stack's real end: put back,
    // the caller's SIG_IGN would let the kernel end the run by the signal
    // there.
    const struct sigaction &previous =
        signal == SIGBUS ? previous_bus_action : previous_segv_action;
    if (info->si_code <= 0 && (previous.sa_flags & SA_SIGINFO) == 0 &&
        previous.sa_handler == SIG_IGN)
        return;
    // Any other fault: the action it had before, which the faulting
    // instruction meets again on return. A signal that a process sent is
    // raised again instead; it stays blocked until the handler returns.
    sigaction(signal, &previous, nullptr);
    if (info->si_code <= 0)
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

// Once per process: a second call would take the handler itself for the
// action to fall back on.
static void install_fault_handlers() {
    if (handlers_installed)
        return;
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
