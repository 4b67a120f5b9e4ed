// The last word on deep nesting: when a stack ends before the evaluation
// does, the run ends with "memory exhausted" instead of a signal. The stack
// choice sizes the stack from what it can know; what it cannot know (a stack
// smaller than its limit says, an address space that fills up, a stack whose
// size an emulator decides, a main stack that the argument vector has all
// but filled) ends here. So does the loading of a locale, the deepest thing
// that a run without a group does.
#ifndef COND_SUPPORT_STACK_GUARD_H
#define COND_SUPPORT_STACK_GUARD_H

#include <signal.h>
#include <stddef.h>
#include <sys/resource.h>

// The soft limits that bound a stack, RLIMIT_STACK and RLIMIT_AS: the one
// place that reads them, once for each choice that needs them; one that
// cannot be read is marked so.
struct soft_limits {
    bool stack_read;
    rlim_t stack;
    bool address_space_read;
    rlim_t address_space;
};
soft_limits read_soft_limits();

// From here on, a fault on the calling thread just below its stack pointer,
// under frame (the caller's own), ends the run through report_memory_exhausted
// (exit handlers and all), run on an alternate signal stack. Any other fault
// of SIGSEGV or SIGBUS gets the action that it had before. The calling thread
// takes both signals whatever mask the caller left; one that a process sends
// while the caller's mask blocks it is pending again once the guard ends.
// Where the saved stack pointer cannot be read (a processor the guard does
// not know), a fault counts as the stack's end only when it lies under frame
// and within reach of the stack's lower end, room bytes below frame: until
// room is given (guarded_stack_room_unknown), no fault does.
inline constexpr size_t guarded_stack_room_unknown = 0;
void guard_stack_below(const void *frame, size_t room = guarded_stack_room_unknown);

// The guard that guard_stack_below sets, for a routine whose stack need is
// larger than the rest of a run's and that a run without a group reaches
// unguarded (the loading of a locale): under frame, the stack counting as
// far as the soft RLIMIT_STACK reaches. A guard already in force on the
// calling thread stays as it is, with its own frame and room.
void guard_stack_below_unless_guarded(const void *frame);

// Whether a fault's place is judged from the stack pointer at the fault;
// false where only the stack's bounds tell (a processor the guard does not
// know, or the build that takes that path).
bool guard_reads_stack_pointer();

// What the guarded stack of the calling thread can grow by below its frame,
// once that is known.
void set_guarded_stack_room(size_t room);

// Ends the guard of the calling thread and gives it back the alternate signal
// stack it had, and the caller's mask of SIGSEGV and SIGBUS: a sanitizer's
// runtime takes the alternate stack it finds at a thread's end for its own.
void end_stack_guard();

// A thread that waits while another evaluates: before it starts that thread
// it blocks SIGSEGV and SIGBUS, so that one sent to the process meets the
// thread that evaluates and ends the process before the run goes on (mask
// as it was before in mask_before); then it waits until the evaluating
// thread calls evaluating_thread_done. A fault signal sent to the waiting
// thread itself takes its action before any diagnostic line of the
// evaluating thread shows, through let_waiting_thread_take_its_signals.
void block_faults_while_waiting(sigset_t &mask_before);
void wait_for_evaluating_thread();
void evaluating_thread_done();

// Called before a diagnostic line is written: on the evaluating thread, hands
// over to the waiting one until it has taken the signals sent to it; on any
// other thread, or with no thread waiting, does nothing. errno is left as it
// was.
void let_waiting_thread_take_its_signals();

#endif
