// Nesting under an address-space limit: the kernel charges the main stack's
// growth and a thread's stack to it, so a deep group that cannot have its
// stack ends with "memory exhausted", never a signal, and a flat expression
// needs no more than the floor of this build does to start with the same
// vector.
#include "harness.h"
#include "limited_runs.h"
#include "nesting_shapes.h"

#include "support/sanitized_build.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Skips the test, with the reason, where the program under test cannot run
// under an address-space limit of the test's choosing: a wrapper would share
// it, and a sanitizer's runtime cannot start within it.
#define SKIP_UNLESS_THE_ADDRESS_SPACE_CAN_BE_LIMITED()                                             \
    SKIP_UNDER_A_WRAPPER(wrapper_takes_the_address_space);                                         \
    if (sanitized_build)                                                                           \
    GTEST_SKIP() << "the sanitizer runtime cannot start in a limited address space"

TEST(Nesting, NoRoomForTheStackIsMemoryExhausted) {
    SKIP_UNLESS_THE_ADDRESS_SPACE_CAN_BE_LIMITED();
    // 100,000 levels take a stack of some 10 to 20 MiB, near what the limit
    // leaves; the program itself runs in far less, as the shallow run shows.
    child_limits limits;
    limits.stack = rlim_t{8} << 20;
    limits.address_space = rlim_t{24} << 20;
    SKIP_UNLESS_LIMITS_HOLD(limits);
    run_result shallow =
        run_cond(nested(1000, {"x", "-a", "y"}, 1000), {"LC_ALL=C"}, {.limits = limits});
    expect_outcome(shallow, 0, "");
    run_result deep =
        run_cond(nested(100000, {"x", "-a", "y"}, 100000), {"LC_ALL=C"}, {.limits = limits});
    expect_value_or_memory_exhausted(deep, 0);
}

// The largest address-space limit that floor_address_space_need tries.
constexpr rlim_t largest_address_space_tried = rlim_t{1} << 30;

// The limits with an address-space limit as the search below sets one, to
// see before the search whether such limits hold here at all.
child_limits with_an_address_space_limit(child_limits limits) {
    limits.address_space = largest_address_space_tried;
    return limits;
}

// The smallest address-space limit, to 64 KiB, under which the floor program
// starts with argv.
rlim_t floor_address_space_need(const std::vector<std::string> &argv, child_limits limits) {
    rlim_t starts = largest_address_space_tried;
    rlim_t fails = 0;
    while (starts - fails > (rlim_t{64} << 10)) {
        rlim_t middle = fails + (starts - fails) / 2;
        limits.address_space = middle;
        if (floor_starts(argv, limits))
            starts = middle;
        else
            fails = middle;
    }
    return starts;
}

// A flat chain as long as the kernel takes needs no stack beyond the main
// one and no memory that grows with it: it runs where the floor program runs,
// give or take the size of the program itself.
TEST(AddressSpaceLimit, LongestChainRunsJustAboveTheFloorsNeed) {
    SKIP_UNLESS_THE_ADDRESS_SPACE_CAN_BE_LIMITED();
    SKIP_UNLESS_SAME_BUILD();
    child_limits limits;
    limits.stack = rlim_t{8} << 20;
    SKIP_UNLESS_LIMITS_HOLD(with_an_address_space_limit(limits));
    std::vector<std::string> argv =
        shaped(shape::chain, largest_starting_size(shape::chain, limits));
    ASSERT_GT(argv.size(), 150000u);
    limits.address_space = floor_address_space_need(argv, limits) + (rlim_t{512} << 10);
    run_result run = run_cond(argv, {"LC_ALL=C"}, {.limits = limits});
    expect_outcome(run, 0, "");
}

// A deep group needs a thread stack that a tight address space cannot give:
// "memory exhausted", never a signal; with room for it, the value.
TEST(AddressSpaceLimit, DeepNestingGetsItsStackOrMemoryExhausted) {
    SKIP_UNLESS_THE_ADDRESS_SPACE_CAN_BE_LIMITED();
    SKIP_UNLESS_SAME_BUILD();
    child_limits limits;
    limits.stack = rlim_t{8} << 20;
    SKIP_UNLESS_LIMITS_HOLD(with_an_address_space_limit(limits));
    std::vector<std::string> argv =
        shaped(shape::nesting, largest_starting_size(shape::nesting, limits));
    rlim_t floor_need = floor_address_space_need(argv, limits);

    limits.address_space = floor_need + (rlim_t{1} << 20);
    run_result tight = run_cond(argv, {"LC_ALL=C"}, {.limits = limits});
    expect_outcome(tight, 2, "cond: memory exhausted\n");

    limits.address_space = floor_need + (rlim_t{64} << 20);
    run_result roomy = run_cond(argv, {"LC_ALL=C"}, {.limits = limits});
    expect_outcome(roomy, 0, "");
}

// The bytes that the loadable segments of an ELF file of one class take in
// memory, rounded to pages; 0 when its headers cannot be read.
template <typename file_header, typename program_header> size_t loadable_bytes(FILE *file) {
    file_header header;
    size_t total = 0;
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(&header, sizeof header, 1, file) != 1 ||
        header.e_phentsize != sizeof(program_header))
        return 0;
    for (int k = 0; k < header.e_phnum; k++) {
        program_header segment;
        if (std::fseek(file, static_cast<long>(header.e_phoff + k * sizeof segment), SEEK_SET) !=
                0 ||
            std::fread(&segment, sizeof segment, 1, file) != 1)
            return 0;
        if (segment.p_type == PT_LOAD)
            total += (segment.p_memsz + 2 * 4096) & ~size_t{4095};
    }
    return total;
}

// The bytes that a program's loadable segments take in memory, rounded to
// pages, from its ELF program headers, 32-bit or 64-bit; 0 when they cannot
// be read. The program is of this build, so of this processor's byte order.
size_t image_bytes(const char *path) {
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return 0;
    unsigned char ident[EI_NIDENT];
    size_t total = 0;
    if (std::fread(ident, sizeof ident, 1, file) == 1 && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        if (ident[EI_CLASS] == ELFCLASS64)
            total = loadable_bytes<Elf64_Ehdr, Elf64_Phdr>(file);
        else if (ident[EI_CLASS] == ELFCLASS32)
            total = loadable_bytes<Elf32_Ehdr, Elf32_Phdr>(file);
    }
    std::fclose(file);
    return total;
}

// Address-space limits from just above what the floor program needs with the
// same vector (and the extra size of cond's image), in steps of 128 KiB up to
// 4 MiB above it, by nesting depths,
// under a stack limit that cannot hold the deepest of them and under none.
// The kernel charges the main stack's growth, and a thread's stack, to the
// address space: each run has its value or ends with "memory exhausted".
struct address_space_cell {
    stack_limit stack;
    int depth;
};

void PrintTo(const address_space_cell &cell, std::ostream *out) {
    *out << cell.stack.name << " " << cell.depth;
}

class AddressSpaceTable : public testing::TestWithParam<address_space_cell> {};

TEST_P(AddressSpaceTable, EveryLimitHasTheValueOrMemoryExhausted) {
    SKIP_UNLESS_THE_ADDRESS_SPACE_CAN_BE_LIMITED();
    SKIP_UNLESS_SAME_BUILD();
    const address_space_cell &cell = GetParam();
    rlimit stack;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    if (stack.rlim_max != RLIM_INFINITY &&
        (cell.stack.bytes == RLIM_INFINITY || cell.stack.bytes > stack.rlim_max))
        GTEST_SKIP() << "the hard stack limit of this test, " << stack.rlim_max
                     << " bytes, is below " << cell.stack.name;
    child_limits limits;
    limits.stack = cell.stack.bytes;
    SKIP_UNLESS_LIMITS_HOLD(with_an_address_space_limit(limits));
    std::vector<std::string> argv = nested(cell.depth, {"x", "-a", "y"}, cell.depth);
    // What cond's own image takes beyond the floor's is needed before main;
    // in a static build that is the parser and the thread library too.
    size_t cond_image = image_bytes(cond_path());
    size_t floor_image = image_bytes(FLOOR_PATH);
    ASSERT_GT(cond_image, 0u);
    ASSERT_GT(floor_image, 0u);
    const rlim_t floor_need = floor_address_space_need(argv, limits) +
                              (cond_image > floor_image ? cond_image - floor_image : 0);
    for (rlim_t above = rlim_t{128} << 10; above <= (rlim_t{4} << 20); above += rlim_t{128} << 10) {
        limits.address_space = floor_need + above;
        SCOPED_TRACE(std::to_string(above >> 10) + " KiB above the floor's need");
        expect_value_or_memory_exhausted(run_cond(argv, {"LC_ALL=C"}, {.limits = limits}), 0);
    }
    // With room to spare the value, whatever the stack limit.
    limits.address_space = floor_need + (rlim_t{256} << 20);
    expect_outcome(run_cond(argv, {"LC_ALL=C"}, {.limits = limits}), 0, "");
}

INSTANTIATE_TEST_SUITE_P(Limits, AddressSpaceTable,
                         testing::Values(address_space_cell{stack_limits[4], 5000},
                                         address_space_cell{stack_limits[4], 20000},
                                         address_space_cell{stack_limits[4], 100000},
                                         address_space_cell{stack_limits[5], 5000},
                                         address_space_cell{stack_limits[5], 20000},
                                         address_space_cell{stack_limits[5], 100000}),
                         [](const testing::TestParamInfo<address_space_cell> &info) {
                             return std::string(info.param.stack.name) + "_" +
                                    std::to_string(info.param.depth);
                         });

// Address-space limits from the least under which a deep run writes its own
// diagnostic down by 256 KiB, a page at a time, the layout fixed: the quoting
// of a long operand cannot have its memory, or the main stack cannot grow for
// what comes next. The run still ends with status 2 and one whole line, its
// own diagnostic or "memory exhausted", never an empty or a cut one: what
// "memory exhausted" needs of the stack is small and fixed. A limit counts
// only where the program starts at all with a vector of the same size, a
// flat one that needs no more stack than any run, and has its answer there.
TEST(AddressSpaceLimit, ShortOfTheDiagnosticsNeedIsOneWholeLine) {
    SKIP_UNLESS_THE_ADDRESS_SPACE_CAN_BE_LIMITED();
    SKIP_UNLESS_SAME_BUILD();
    std::string operand;
    std::string quoted;
    for (int k = 0; k < 150; k++) {
        operand += "a\n";
        quoted += "a\\n";
    }
    std::vector<std::string> argv = nested(2000, {operand, "-eq", "1"}, 0);
    std::vector<std::string> flat = argv;
    std::replace(flat.begin() + 1, flat.begin() + 2001, std::string("("), std::string("x"));
    const std::string diagnostic = "cond: invalid integer `" + quoted + "'\n";
    child_limits limits;
    limits.stack = rlim_t{8} << 20;
    limits.fixed_layout = true;
    SKIP_UNLESS_LIMITS_HOLD(with_an_address_space_limit(limits));
    auto run_at = [&](rlim_t address_space, const std::vector<std::string> &vector) {
        limits.address_space = address_space;
        return run_cond(vector, {"LC_ALL=C"}, {.limits = limits});
    };
    const rlim_t page = 4096;
    rlim_t writes = rlim_t{1} << 30;
    rlim_t short_of_it = 0;
    while (writes - short_of_it > page) {
        rlim_t middle = short_of_it + (writes - short_of_it) / 2;
        run_result run = run_at(middle, argv);
        if (!run.refused && run.status == 2 && run.err == diagnostic)
            writes = middle;
        else
            short_of_it = middle;
    }
    int runs = 0;
    int memory_exhausted = 0;
    for (rlim_t below = 0; below <= (rlim_t{256} << 10) && below < writes; below += page) {
        run_result starts = run_at(writes - below, flat);
        if (starts.refused || starts.status != 2 || starts.err != "cond: extra argument `x'\n")
            continue;
        run_result run = run_at(writes - below, argv);
        SCOPED_TRACE(std::to_string((writes - below) >> 10) + " KiB of address space");
        runs++;
        if (run.err == "cond: memory exhausted\n") {
            memory_exhausted++;
            expect_outcome(run, 2, run.err);
        } else {
            expect_outcome(run, 2, diagnostic);
        }
    }
    // Where the nesting needs hardly more than a start (GCC at -O3 here:
    // under 12 KiB), no limit lets the flat vector start and leaves the
    // nested run short: the runs above still hold, but this case was not met.
    if (memory_exhausted == 0)
        GTEST_SKIP() << "none of the " << runs << " limits run was short of the diagnostic's"
                     << " need: in this build the nested run needs no more address space than"
                     << " the flat one does to start";
}

TEST(AddressSpaceLimit, OperandParenthesisChainRunsWhereNoThreadFits) {
    SKIP_UNLESS_THE_ADDRESS_SPACE_CAN_BE_LIMITED();
    SKIP_UNLESS_SAME_BUILD();
    child_limits limits;
    limits.stack = rlim_t{8} << 20;
    SKIP_UNLESS_LIMITS_HOLD(with_an_address_space_limit(limits));
    std::vector<std::string> argv = operand_parenthesis_chain();
    const rlim_t floor_need = floor_address_space_need(argv, limits);
    for (rlim_t above : {rlim_t{256} << 10, rlim_t{512} << 10, rlim_t{1} << 20, rlim_t{2} << 20}) {
        limits.address_space = floor_need + above;
        SCOPED_TRACE(std::to_string(above >> 10) + " KiB above the floor's need");
        expect_outcome(run_cond(argv, {"LC_ALL=C"}, {.limits = limits}), 0, "");
    }
}

} // namespace
