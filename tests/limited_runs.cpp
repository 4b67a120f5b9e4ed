/*
 * Builds expressions of a chosen shape and size, finds how large they can grow under a resource
 * limit, and judges runs that may run out of memory. largest_starting_size joins the first two: it
 * searches over shaped vectors with floor_starts, then steps back from the edge. The remaining
 * helpers restrict a child to one process, measure the stack that a nesting level takes, and run
 * the program under valgrind.
 */
#include "limited_runs.h"

#include "fixture.h"

#include "support/sanitized_build.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

// Keeps holds(holds_at) true and holds(fails_at) false once the doubling ends. With first 64 and a
// true limit of 100, 64 holds and 128 fails, then 96, 112, 104, 100, 102 and 101 are tried and 100
// is returned. A result of 0 means that no tried size held; 0 itself is never tried.
int largest_size_where(const std::function<bool(int)> &holds, int first) {
    int holds_at = 0;
    int fails_at = first;
    while (holds(fails_at)) {
        holds_at = fails_at;
        fails_at *= 2;
        // Also stops the doubling well before fails_at could overflow an int.
        if (fails_at > 100000000)
            throw std::runtime_error("no size is too large");
    }
    while (fails_at - holds_at > 1) {
        int middle = holds_at + (fails_at - holds_at) / 2;
        if (holds(middle))
            holds_at = middle;
        else
            fails_at = middle;
    }
    return holds_at;
}

void expect_value_or_memory_exhausted(const run_result &run, int status) {
    ASSERT_FALSE(run.refused);
    EXPECT_EQ(run.signal, 0);
    // Status 2 is read as exhaustion whatever status the caller expects, so this check does not
    // suit an expression whose own result is 2.
    if (run.status == 2) {
        EXPECT_EQ(run.err, "cond: memory exhausted\n");
    } else {
        EXPECT_EQ(run.status, status);
        EXPECT_EQ(run.err, "");
    }
}

const char *shape_name(shape s) {
    switch (s) {
    case shape::nesting:
        return "nesting";
    case shape::chain:
        return "chain";
    case shape::mixed:
        return "mixed";
    case shape::three_rule_chain:
        return "three-rule chain";
    case shape::deep_diagnostic:
        return "deep diagnostic";
    case shape::flat_then_few_groups:
        return "flat then few groups";
    case shape::flat_then_some_groups:
        return "flat then some groups";
    }
    return "?";
}

void append_chain(std::vector<std::string> &argv, int size) {
    argv.emplace_back("x");
    // Each turn adds two arguments while they still fit: size 5 gives "x -a x -a x", size 4 gives
    // "x -a x". Even size 0 gives one "x".
    for (int k = 1; k + 1 < size; k += 2) {
        argv.emplace_back("-a");
        argv.emplace_back("x");
    }
}

std::vector<std::string> shaped(shape s, int size) {
    std::vector<std::string> argv = {"cond"};
    switch (s) {
    case shape::nesting:
        return plain_nesting(size);
    case shape::chain:
        append_chain(argv, size);
        break;
    case shape::mixed: {
        append_chain(argv, size);
        argv.emplace_back("-a");
        std::vector<std::string> group = plain_nesting(size);
        // The group is a full vector of its own, so its leading "cond" is left out.
        argv.insert(argv.end(), group.begin() + 1, group.end());
        argv.emplace_back("-a");
        append_chain(argv, size);
        break;
    }
    case shape::three_rule_chain:
        return three_rule_chain(size);
    case shape::deep_diagnostic:
        return nested(size, {"1", "-eq", "\xc3\xa9"}, size);
    case shape::flat_then_few_groups:
    case shape::flat_then_some_groups: {
        append_chain(argv, size);
        argv.emplace_back("-a");
        std::vector<std::string> group =
            plain_nesting(s == shape::flat_then_few_groups ? few_groups : some_groups);
        argv.insert(argv.end(), group.begin() + 1, group.end());
        break;
    }
    }
    return argv;
}

int largest_starting_size(shape s, const child_limits &limits) {
    int starts = largest_size_where(
        [s, &limits](int size) { return floor_starts(shaped(s, size), limits); }, 64);
    const size_t edge = vector_bytes(shaped(s, starts));
    int size = starts;
    // Each step removes about 1/64 of the size, 101 from 6400, for instance. The "+ 1" keeps sizes
    // below 64 shrinking, so the loop ends, at 0 if the shape cannot shed 12 KiB sooner.
    while (size > 0 && vector_bytes(shaped(s, size)) + 12 * 1024 > edge)
        size -= size / 64 + 1;
    return size;
}

void PrintTo(const stack_limit &limit, std::ostream *out) {
    *out << limit.name;
}

std::vector<std::string> operand_parenthesis_chain() {
    std::vector<std::string> argv = {"cond"};
    for (int k = 0; k < 50000; k++)
        argv.insert(argv.end(), {"-n", "(", "-a"});
    argv.emplace_back("x");
    return argv;
}

bool one_process_for_the_user() {
    // The order matters: after setuid the process no longer has the privilege to change its
    // groups.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(unprivileged_gid) != 0 ||
                           setuid(unprivileged_uid) != 0))
        return false;
    // The hard limit is lowered too, so the unprivileged process cannot raise it again.
    rlimit one = {1, 1};
    return setrlimit(RLIMIT_NPROC, &one) == 0;
}

size_t measured_bytes_per_level(std::vector<std::string> (*shape)(int)) {
    const size_t stack_size = size_t{64} << 20;
    void *memory =
        mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::runtime_error("no memory for the probe's stack");
    const int shallow = 4000;
    const int deep = 8000;
    size_t extra = 0;
    bool measured =
        extra_stack(shape, shallow, deep, static_cast<unsigned char *>(memory), stack_size, extra);
    // Unmapped before the result is checked, so that the throw below does not leak the mapping.
    munmap(memory, stack_size);
    if (!measured)
        throw std::runtime_error("no thread for the probe");
    // Taking the difference between two depths cancels the cost that does not grow with depth:
    // 1,024,000 extra bytes over 4,000 levels would be 256 a level.
    return extra / (deep - shallow);
}

namespace {

const char *const valgrind_path = "/usr/bin/valgrind";

} // namespace

std::string why_valgrind_cannot_run() {
    if (sanitized_build)
        return "a sanitized program does not run under valgrind";
    if (access(valgrind_path, X_OK) != 0)
        return "valgrind (Debian package valgrind) is not installed";
    return "";
}

run_result run_on_valgrinds_stack(const std::vector<std::string> &expression, run_options options) {
    // The log goes to /dev/null so that valgrind's own messages do not mix with the standard error
    // under test.
    std::vector<std::string> argv = {
        "valgrind", "-q", "--tool=none", "--log-file=/dev/null", "--main-stacksize=1048576",
        cond_path()};
    // Needs a non-empty expression, since its first element is skipped.
    argv.insert(argv.end(), expression.begin() + 1, expression.end());
    options.program = valgrind_path;
    return run_cond(argv, {"LC_ALL=C"}, std::move(options));
}
