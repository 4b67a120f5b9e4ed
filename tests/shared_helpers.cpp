/*
 * Builds argument vectors and prepares processes and files for tests: resource limits, file
 * contents with an exact mode, and a close of stdout that fails. The limit and filter setters
 * change the process that calls them and report failure as false, so they belong in a child whose
 * state may be spoiled. The limit check follows that rule itself: it forks, applies the limits
 * there and sends what the kernel reports back through a pipe. File writing throws instead of
 * returning a result.
 */
#include "shared_helpers.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>

// The two counts are independent, so unbalanced groups can be built too: depth 2, inner "x" and
// closing 1 give cond ( ( x ). Neither count may be negative, since the cast to size_t would make
// it huge.
std::vector<std::string> nested(int depth, const std::vector<std::string> &inner, int closing) {
    std::vector<std::string> argv = {"cond"};
    argv.insert(argv.end(), static_cast<size_t>(depth), "(");
    argv.insert(argv.end(), inner.begin(), inner.end());
    argv.insert(argv.end(), static_cast<size_t>(closing), ")");
    return argv;
}

bool apply_limits(const child_limits &limits) {
    if (limits.stack) {
        rlimit stack;
        // The current values are read first so that the hard limit goes back unchanged; a soft
        // limit above it makes setrlimit fail.
        if (getrlimit(RLIMIT_STACK, &stack) != 0)
            return false;
        stack.rlim_cur = *limits.stack;
        if (setrlimit(RLIMIT_STACK, &stack) != 0)
            return false;
    }
    if (limits.address_space) {
        // Soft and hard limit are both lowered here, so an unprivileged process cannot raise this
        // one again.
        rlimit address_space = {*limits.address_space, *limits.address_space};
        if (setrlimit(RLIMIT_AS, &address_space) != 0)
            return false;
    }
    // personality returns the previous persona, or -1 on failure. The flag shapes the layout from
    // the next exec on; the calling program's own stack stays where it is.
    return !limits.fixed_layout || personality(ADDR_NO_RANDOMIZE) != -1;
}

namespace {

std::string limit_text(rlim_t bytes) {
    if (bytes == RLIM_INFINITY)
        return "unlimited";
    return std::to_string(bytes) + " bytes";
}

} // namespace

std::string why_limits_do_not_hold(const child_limits &limits) {
    int report[2];
    if (pipe(report) != 0)
        return std::string("cannot try the limits: pipe failed: ") + std::strerror(errno);
    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return std::string("cannot try the limits: fork failed: ") + std::strerror(errno);
    }
    if (pid == 0) {
        close(report[0]);
        // A limit that cannot be set at all is the test's own failure to report.
        rlimit read_back[2] = {};
        // Any failing step leaves the pipe without a full report, which is how the parent learns
        // of it.
        if (apply_limits(limits) && getrlimit(RLIMIT_STACK, &read_back[0]) == 0 &&
            getrlimit(RLIMIT_AS, &read_back[1]) == 0 &&
            write(report[1], read_back, sizeof read_back) == sizeof read_back)
            _exit(0);
        _exit(1);
    }
    // The parent must drop its write end before reading, or a child that exits without writing
    // would leave the read waiting forever.
    close(report[1]);
    rlimit read_back[2];
    ssize_t got = read(report[0], read_back, sizeof read_back);
    close(report[0]);
    int wait_status;
    waitpid(pid, &wait_status, 0);
    // No reason is given here, so the caller goes on and meets the same failure when it applies
    // the limits itself.
    if (got != sizeof read_back)
        return "";
    std::string why;
    // Unset limits are passed over, and two mismatches are joined by "; ". Wanting 262144 and
    // finding 8388608 reads "of 262144 bytes and leaves it at 8388608 bytes".
    auto compare = [&why](const char *name, const std::optional<rlim_t> &wanted, rlim_t found) {
        if (wanted && *wanted != found)
            why += std::string(why.empty() ? "" : "; ") + "the system takes " + name + " of " +
                   limit_text(*wanted) + " and leaves it at " + limit_text(found);
    };
    compare("RLIMIT_STACK", limits.stack, read_back[0].rlim_cur);
    compare("RLIMIT_AS", limits.address_space, read_back[1].rlim_cur);
    if (!why.empty())
        why += ", so no run here is bound by it (an emulator such as qemu-user keeps a "
               "program's stack and address-space limits from it)";
    return why;
}

void write_file(const std::string &path, const std::string &bytes, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("create " + path + ": " + std::strerror(errno));
    // A short write counts as a failure too; there is no retry.
    bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // Saved because close may overwrite errno before the message is built.
    int write_errno = errno;
    close(fd);
    if (!written)
        throw std::runtime_error("write " + path + ": " + std::strerror(write_errno));
    // chmod, not the creation mode, so that the umask plays no part.
    if (chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("chmod " + path + ": " + std::strerror(errno));
}

namespace {

// The audit architecture that the kernel gives this program's system calls.
#if defined(__x86_64__) && !defined(__ILP32__)
constexpr uint32_t native_audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr uint32_t native_audit_arch = AUDIT_ARCH_I386;
#elif defined(__aarch64__) && !defined(__AARCH64EB__)
constexpr uint32_t native_audit_arch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && !defined(__ARMEB__)
constexpr uint32_t native_audit_arch = AUDIT_ARCH_ARM;
#elif defined(__s390x__)
constexpr uint32_t native_audit_arch = AUDIT_ARCH_S390X;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr uint32_t native_audit_arch = AUDIT_ARCH_PPC64LE;
#elif defined(__powerpc64__)
constexpr uint32_t native_audit_arch = AUDIT_ARCH_PPC64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr uint32_t native_audit_arch = AUDIT_ARCH_RISCV64;
#elif defined(__mips__) && _MIPS_SIM == _ABIO32 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr uint32_t native_audit_arch = AUDIT_ARCH_MIPSEL;
#elif defined(__mips__) && _MIPS_SIM == _ABIO32
constexpr uint32_t native_audit_arch = AUDIT_ARCH_MIPS;
#elif defined(__mips__) && _MIPS_SIM == _ABI64 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr uint32_t native_audit_arch = AUDIT_ARCH_MIPSEL64;
#elif defined(__mips__) && _MIPS_SIM == _ABI64
constexpr uint32_t native_audit_arch = AUDIT_ARCH_MIPS64;
#else
constexpr uint32_t native_audit_arch = 0; // no filter here; those tests skip
#endif

// The descriptor number is the low half of the system call's first argument.
constexpr uint32_t first_argument_low_half =
    offsetof(seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);

} // namespace

bool close_failure_known_here() {
    return native_audit_arch != 0;
}

bool make_close_of_stdout_fail(int error_number) {
    if (native_audit_arch == 0)
        return false;
    // Each jump skips one instruction, the ALLOW after it, when its comparison holds. So close(1)
    // passes all three tests and reaches the final ERRNO, while close(2) stops at the third ALLOW.
    // The architecture is tested first because system call numbers differ between architectures.
    // The mask keeps the error number out of the action bits.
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
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error_number) & SECCOMP_RET_DATA)),
    };
    sock_fprog filter = {static_cast<unsigned short>(std::size(program)), program};
    // Without privileges the kernel refuses a filter unless no_new_privs is already set, hence
    // this order.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}
