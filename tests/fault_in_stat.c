// Preloaded into cond by the stack guard's tests: every stat of the C
// library's stores to address 8, a fault that is no stack's end and that
// must end the process by SIGSEGV, as in a program without the guard. Under
// each name by which a build of the program may call it: stat and lstat,
// their forms for 64-bit offsets, and those for 64-bit time on 32-bit
// targets.
#include <stdint.h>

// Read at the store, so that the compiler sees no constant address.
static char *volatile address_eight = (char *)(uintptr_t)8;

static int fault(void) {
    *address_eight = 1;
    return -1;
}

#define STAT_THAT_FAULTS(name)                                                                     \
    int name(const char *path, void *status) {                                                     \
        (void)path;                                                                                \
        (void)status;                                                                              \
        return fault();                                                                            \
    }

STAT_THAT_FAULTS(stat)
STAT_THAT_FAULTS(stat64)
STAT_THAT_FAULTS(__stat64_time64)
STAT_THAT_FAULTS(lstat)
STAT_THAT_FAULTS(lstat64)
STAT_THAT_FAULTS(__lstat64_time64)
