// Runs a program with a close of standard output that fails, for the page
// tests' statements on "write error":
//   failing_close ERRNO PROGRAM NAME [ARG...]
// runs PROGRAM under the name NAME with the arguments ARG... and this
// process's environment, where close(1) fails with the error number ERRNO.
// Only a few file systems fail a close by themselves (NFS, FUSE), so the
// kernel is told to refuse the call, through a seccomp filter that the
// program inherits. Status 77 where the system has no such filter here.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t native_audit_arch = 0;
#endif

constexpr int no_filter_here = 77;

// The descriptor number is the low half of the system call's first argument.
constexpr std::uint32_t first_argument_low_half =
    offsetof(seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);

bool make_close_of_stdout_fail(std::uint32_t error_number) {
    if (native_audit_arch == 0)
        return false;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_audit_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, first_argument_low_half),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error_number & SECCOMP_RET_DATA)),
    };
    sock_fprog filter = {static_cast<unsigned short>(std::size(program)), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

} // namespace

int main(int arg_count, char **args) {
    if (arg_count < 4) {
        fputs("usage: failing_close ERRNO PROGRAM NAME [ARG...]\n", stderr);
        return 2;
    }
    char *end = nullptr;
    unsigned long error_number = strtoul(args[1], &end, 10);
    if (*args[1] == '\0' || *end != '\0' || error_number == 0 || error_number > SECCOMP_RET_DATA) {
        fprintf(stderr, "failing_close: not an error number: %s\n", args[1]);
        return 2;
    }
    if (!make_close_of_stdout_fail(static_cast<std::uint32_t>(error_number))) {
        fputs("failing_close: the system refuses a seccomp filter\n", stderr);
        return no_filter_here;
    }
    execv(args[2], args + 3);
    perror("failing_close: exec");
    return 127;
}
