// Where the expression is evaluated: every "(" is a level of recursion, so an
// argument vector can nest far deeper than a main stack under a small limit
// allows.
#ifndef COND_DRIVER_STACK_CHOICE_H
#define COND_DRIVER_STACK_CHOICE_H

#include "support/sanitized_build.h"

#include <stddef.h>

// Stack allowed for one level of nesting, that is one "(" argument. A level
// takes, on the deepest path through the parser (a group whose contents the
// four-argument rule reads, "!" first, through the three-argument rule into
// the general grammar, alternating with a group that the general grammar
// reads), with GCC 12 at -O2: 104 bytes on x86-64 (176 with clang), 128 on
// i386 and on aarch64, 72 on 32-bit ARM (64 for ARMv5, soft float), 120 on
// RISC-V, 160 on MIPS (32- and 64-bit), 184 on ppc64 and 568 on s390x, whose
// calls keep a 160-byte register save area in every frame;
// unoptimised about twice that (1,176 on s390x), with the sanitizers up to
// four times (544 on x86-64 with AddressSanitizer and
// UndefinedBehaviorSanitizer, clang -O0). About one and a half to two times
// that is allowed, for other compilers and versions: pages of a stack that
// are never touched cost nothing. A processor not named here gets the most
// that any of them takes. The nesting tests measure what a level takes in
// each build and fail when that is more than allowed.
#if defined(__s390x__) || defined(__s390__)
inline constexpr size_t optimised_level_bytes = 1024;
#elif defined(__powerpc64__) || defined(__powerpc__)
inline constexpr size_t optimised_level_bytes = 384;
#elif defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) ||      \
    defined(__riscv) || defined(__mips__)
inline constexpr size_t optimised_level_bytes = 256;
#else
inline constexpr size_t optimised_level_bytes = 1024;
#endif

#if defined(COND_SANITIZED_BUILD)
inline constexpr size_t stack_bytes_per_level = 4 * optimised_level_bytes;
#elif defined(__OPTIMIZE__)
inline constexpr size_t stack_bytes_per_level = optimised_level_bytes;
#else
inline constexpr size_t stack_bytes_per_level = 2 * optimised_level_bytes;
#endif

// The value of the expression from the cursor, which holds at least one
// argument. Without a group it is evaluated here. With groups it runs under
// the stack guard: on the main stack when what the process can still give
// that stack holds the deepest nesting the arguments can reach, else on a
// thread whose stack is sized for that depth, and back on the main stack
// when no such thread can be had.
bool evaluate_expression();

#endif
