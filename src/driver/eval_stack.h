// Evaluation with room for the deepest nesting that the arguments can hold.
// Every "(" is a level of recursion, so a long argument vector can nest far
// deeper than the main thread's stack allows.
#ifndef COND_DRIVER_EVAL_STACK_H
#define COND_DRIVER_EVAL_STACK_H

// Up to this many arguments the evaluation runs on the caller's own stack,
// which holds that much nesting even in a sanitizer build.
inline constexpr int large_argument_count = 4096;

// The same as eval_by_count(count). For more than large_argument_count
// arguments it runs on a thread whose stack is sized from count; when no such
// stack can be had, the run ends with "memory exhausted".
bool eval_with_room_for_nesting(int count);

#endif
