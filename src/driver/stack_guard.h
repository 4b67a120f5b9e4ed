// The last word on deep nesting: when the stack that the evaluation runs on
// ends before the evaluation does, the run ends with "memory exhausted"
// instead of a signal. The stack choice sizes the stack from what it can
// know; what it cannot know (a stack smaller than its limit says, an address
// space that fills up, a stack whose size an emulator decides) ends here.
#ifndef COND_DRIVER_STACK_GUARD_H
#define COND_DRIVER_STACK_GUARD_H

// Evaluates the expression from the cursor on the calling thread's stack, as
// eval_by_count(cursor.arg_count - 1) does, with a handler on an alternate
// signal stack for SIGSEGV and SIGBUS: a fault just below the evaluation's
// stack pointer, under this frame, ends the run through
// report_memory_exhausted; any other fault gets the action it had before.
bool evaluate_under_guard();

#endif
