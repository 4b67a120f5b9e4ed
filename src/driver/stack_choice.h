// Where the expression is evaluated: every "(" is a level of recursion, so an
// argument vector can nest far deeper than a main stack under a small limit
// allows.
//
// The stack design, in brief. A run without a group needs a small, fixed
// amount of stack and asks the system nothing; it runs unguarded until it
// loads a locale (support/environment_locale.cpp), and so obeys the
// narrow-frame rule: every frame of such a run, down to the writing of its
// diagnostic and the close at exit, takes no more of a nearly full stack than
// the smallest C program that starts, takes the locale and exits
// (bench/floor.c). Routines that would widen that path (the choice of a
// stack below, the file comparison and the lengths of binary_ops.cpp, the
// quoting's settings, the pieces of a diagnostic line) are kept out of line
// or static for it, each pointing here; the test that enforces the rule is
// StackLimit.DiagnosticWithoutGroupWhereTheFloorStarts. A run with a group
// runs under the stack guard (support/stack_guard.h), on the main stack when
// what the process can still give that stack holds the deepest nesting the
// arguments can reach, else on a thread whose stack is sized for that depth,
// and back on the main stack when no such thread can be had.
#ifndef COND_DRIVER_STACK_CHOICE_H
#define COND_DRIVER_STACK_CHOICE_H

#include "support/sanitized_build.h"

#include <stddef.h>

// Stack allowed for one level of nesting, that is one "(" argument, at -O2,
// per processor: about one and a half to two times what a level takes on the
// deepest path through the parser (a group whose contents the four-argument
// rule reads, "!" first, through the three-argument rule into the general
// grammar, alternating with a group that the general grammar reads), for
// other compilers and versions; pages of a stack that are never touched cost
// nothing. A processor not named here gets the most that any of them takes.
// The nesting tests (StackPerLevel) measure what a level takes in each build
// and fail when that is more than allowed; the figures measured are in
// bench/README.md.
#if defined(__s390x__) || defined(__s390__)
// Every frame keeps a 160-byte register save area.
inline constexpr size_t optimised_level_bytes = 1024;
#elif defined(__powerpc64__) || defined(__powerpc__)
inline constexpr size_t optimised_level_bytes = 384;
#elif defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) ||      \
    defined(__riscv) || defined(__mips__)
inline constexpr size_t optimised_level_bytes = 256;
#else
inline constexpr size_t optimised_level_bytes = 1024;
#endif

// Unoptimised code takes about twice as much, the sanitizers up to four times.
#if defined(COND_SANITIZED_BUILD)
inline constexpr size_t stack_bytes_per_level = 4 * optimised_level_bytes;
#elif defined(__OPTIMIZE__)
inline constexpr size_t stack_bytes_per_level = optimised_level_bytes;
#else
inline constexpr size_t stack_bytes_per_level = 2 * optimised_level_bytes;
#endif

// The value of the expression from the cursor, which holds at least one
// argument, evaluated by the rules by count on a stack that holds it: as it
// stands without a group, else as the design above says.
bool eval_on_enough_stack();

#endif
