// The run after start-up: the expression is evaluated on a stack with room for
// its nesting, left-over arguments are reported, and the value becomes the
// exit status. Every "(" is a level of recursion, so an argument vector can
// nest far deeper than a main stack under a small limit allows.
#ifndef COND_DRIVER_EVAL_STACK_H
#define COND_DRIVER_EVAL_STACK_H

// A sanitizer's runtime adds to every frame and to the start-up's needs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COND_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define COND_SANITIZED_BUILD 1
#endif
#endif

#ifdef COND_SANITIZED_BUILD
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif

// Fills the cursor with the argument vector, evaluates the expression and
// exits: 1 for no expression, 0 or 1 for its value, 2 with "extra argument
// ..." when arguments are left over. The evaluation runs on the main stack
// when what is left of it holds the deepest nesting the arguments can reach,
// else on a thread whose stack is sized for that depth; when no such stack
// can be had, the run ends with "memory exhausted".
[[noreturn]] void run_expression(int arg_count, char **args);

#endif
