// Runs a program with a close of standard output that fails, for the page
// tests' statements on "write error":
//   failing_close ERRNO PROGRAM NAME [ARG...]
// runs PROGRAM under the name NAME with the arguments ARG... and this
// process's environment, where close(1) fails with the error number ERRNO.
// Only a few file systems fail a close by themselves (NFS, FUSE), so the
// kernel is told to refuse the call, through a seccomp filter that the
// program inherits (tests/shared_helpers.h). Status 77 where the system has
// no such filter here.
#include "shared_helpers.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int no_filter_here = 77;

// The largest error number that a system call can return (the kernel's
// MAX_ERRNO).
constexpr unsigned long largest_error_number = 4095;

} // namespace

int main(int arg_count, char **args) {
    if (arg_count < 4) {
        fputs("usage: failing_close ERRNO PROGRAM NAME [ARG...]\n", stderr);
        return 2;
    }
    char *end = nullptr;
    unsigned long error_number = strtoul(args[1], &end, 10);
    if (*args[1] == '\0' || *end != '\0' || error_number == 0 ||
        error_number > largest_error_number) {
        fprintf(stderr, "failing_close: not an error number: %s\n", args[1]);
        return 2;
    }
    if (!make_close_of_stdout_fail(static_cast<int>(error_number))) {
        fputs("failing_close: the system refuses a seccomp filter\n", stderr);
        return no_filter_here;
    }
    execv(args[2], args + 3);
    perror("failing_close: exec");
    return 127;
}
