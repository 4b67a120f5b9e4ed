// Helpers that tests in several files need: nested groups, resource limits
// for a child, writing a file.
#ifndef COND_TESTS_SHARED_HELPERS_H
#define COND_TESTS_SHARED_HELPERS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// "cond", depth times "(", the inner arguments, closing times ")".
std::vector<std::string> nested(int depth, const std::vector<std::string> &inner, int closing);

// Resource limits for a child; one that is not set stays as the test runs with.
struct child_limits {
    std::optional<rlim_t> stack; // the soft RLIMIT_STACK
    std::optional<rlim_t> address_space;
    // Without the random shift of the stack top, the room left below a vector
    // is the same in every run.
    bool fixed_layout = false;
};

// Sets the limits in the calling process; false, with errno, when one cannot be set.
bool apply_limits(const child_limits &limits);

// Why the limits, set in a child, would not hold there, or "" when they do:
// what the child reads back is not what it set. An emulator such as
// qemu-user takes a guest's RLIMIT_STACK and RLIMIT_AS and applies neither,
// to itself or to the programs it runs, so a test of them would pass without
// its limit in force.
std::string why_limits_do_not_hold(const child_limits &limits);

// Skips the test, with the reason, unless the limits hold.
#define SKIP_UNLESS_LIMITS_HOLD(limits)                                                            \
    if (std::string limits_reason = why_limits_do_not_hold(limits); !limits_reason.empty())        \
    GTEST_SKIP() << limits_reason

// From here on, across exec too, close(1) fails with error_number. Only a
// few file systems fail a close by themselves (NFS, FUSE), so the kernel is
// told to refuse the call, through a seccomp filter; descriptor 1 then stays
// open, which the program cannot tell from a close that failed after
// releasing it, since it never uses it again. False where no filter is known
// for this build's processor (close_failure_known_here) or the system
// refuses one (qemu-user does: the filter would stop its own system calls).
bool close_failure_known_here();
bool make_close_of_stdout_fail(int error_number);

// Creates or truncates path with exactly bytes, then gives it mode (whatever
// the umask). Throws std::runtime_error when that fails.
void write_file(const std::string &path, const std::string &bytes, mode_t mode = 0644);

#endif
