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

int stat(const char *path, void *status);
int stat64(const char *path, void *status);
int __stat64_time64(const char *path, void *status);
int lstat(const char *path, void *status);
int lstat64(const char *path, void *status);
int __lstat64_time64(const char *path, void *status);

int stat(const char *path, void *status) {
    (void)path;
    (void)status;
    return fault();
}

int stat64(const char *path, void *status) {
    (void)path;
    (void)status;
    return fault();
}

int __stat64_time64(const char *path, void *status) {
    (void)path;
    (void)status;
    return fault();
}

int lstat(const char *path, void *status) {
    (void)path;
    (void)status;
    return fault();
}

int lstat64(const char *path, void *status) {
    (void)path;
    (void)status;
    return fault();
}

int __lstat64_time64(const char *path, void *status) {
    (void)path;
    (void)status;
    return fault();
}
