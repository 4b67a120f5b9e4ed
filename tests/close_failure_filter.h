// A close of standard output that fails, for the tests of "write error":
// only a few file systems fail a close by themselves (NFS, FUSE), so the
// kernel is told to refuse the call, through a seccomp filter that the
// process and every program it then runs inherit. Header only, as both the
// test binary and the failing_close program use it.
#ifndef COND_TESTS_CLOSE_FAILURE_FILTER_H
#define COND_TESTS_CLOSE_FAILURE_FILTER_H

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

// The audit architecture that the kernel gives this program's system calls,
// which the filter checks first: a system call's number means another call
// under another architecture. 0 where it is not known here; no filter then.
#if defined(__x86_64__) && !defined(__ILP32__)
inline constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
inline constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_I386;
#elif defined(__aarch64__) && !defined(__AARCH64EB__)
inline constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && !defined(__ARMEB__)
inline constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_ARM;
#elif defined(__s390x__)
inline constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_S390X;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_PPC64LE;
#elif defined(__powerpc64__)
inline constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_PPC64;
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_RISCV64;
#elif defined(__mips__) && _MIPS_SIM == _ABIO32 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_MIPSEL;
#elif defined(__mips__) && _MIPS_SIM == _ABIO32
inline constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_MIPS;
#elif defined(__mips__) && _MIPS_SIM == _ABI64 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_MIPSEL64;
#elif defined(__mips__) && _MIPS_SIM == _ABI64
inline constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_MIPS64;
#else
inline constexpr std::uint32_t native_audit_arch = 0;
#endif

// From here on, across exec too, close(1) fails with error_number; false
// where the architecture is not known or the system refuses the filter
// (qemu-user refuses every one, which would stop its own system calls too).
// Descriptor 1 then stays open, which a program cannot tell from a close
// that failed after releasing it, since it never uses it again.
inline bool make_close_of_stdout_fail(std::uint32_t error_number) {
    if (native_audit_arch == 0)
        return false;
    // The descriptor number is the low half of the system call's first
    // argument.
    constexpr std::uint32_t first_argument_low_half =
        offsetof(seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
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

#endif
