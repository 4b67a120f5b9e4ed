/*
 * Runs cond on its binary operators and checks the result of the integer comparisons, the file
 * comparisons by time and identity, and the string comparisons, with and without "-l STRING"
 * operands. The tests are mostly tables: a row gives the operands and the expected answer, join()
 * or a braced list makes the argument form, and expect_form() or expect_alone() runs it in a given
 * locale. The check that "-ef" looks at the device differs: a child process mounts two file
 * systems in a namespace of its own and writes a text report, which the parent compares or turns
 * into a skip.
 */
#include "fixture.h"
#include "harness.h"
#include "shared_cases.h"
#include "shared_helpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <string>
#include <vector>

namespace {

using args = std::vector<std::string>;

// Concatenates the parts in order, so that a row's operand may be one argument or two: {"-l",
// "abc"}, {"-eq"} and {"3"} give the four arguments -l abc -eq 3.
args join(std::initializer_list<args> parts) {
    args all;
    for (const args &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// For forms whose reading depends on nothing following them. With "-a x" appended, "x = -l" would
// become "x = -l -a x", where "-l" has a STRING to take, "-a", and the final "x" is left over.
void expect_alone(const std::string &locale, const args &form, bool expected) {
    args alone = with_program(form);
    SCOPED_TRACE(locale + shown_args(alone));
    expect_value(run_cond(alone, environment_in(locale)), expected);
}

// The form alone, and followed by a conjunction that keeps its value: both
// must read exactly the arguments of the form.
void expect_form(const std::string &locale, const args &form, bool expected) {
    args alone = with_program(form);
    SCOPED_TRACE(locale + shown_args(alone));
    expect_value(run_cond(alone, environment_in(locale)), expected);
    // "x" is a non-empty string and so true, which leaves the conjunction with the form's own
    // value. A form that read one argument too many would swallow the "-a" and leave "x" as an
    // extra argument.
    expect_value(run_cond(with_program(join({form, {"-a", "x"}})), environment_in(locale)),
                 expected);
}

// The tests on this fixture name their files through at(); the integer and string tests need no
// files and are plain tests.
class BinaryOps : public file_fixture_test {};

} // namespace

// Each row states only the sign of left minus right, and the expected result of all six operators
// follows from it. A "-l" operand stands for the length of its STRING, on either side or on both.
TEST(IntegerComparison, SixOperatorsOnPlainAndLengthOperands) {
    struct row {
        args left;
        args right;
        int order; // sign of left minus right
    };
    // As a number this has 100,000 digits, far beyond any built-in integer type, so the last row
    // of the table needs a comparison that does not overflow: the length 100000 is less than it.
    std::string hundred_thousand(100000, '0'); // 10^99999
    hundred_thousand[0] = '1';
    std::vector<row> table = {
        {{"-l", "abc"}, {"3"}, 0},
        {{"3"}, {"-l", "abc"}, 0},
        {{"-l", "ab"}, {"-l", "cd"}, 0},
        {{"-l", "abc"}, {"-l", "ab"}, 1},
        {{"-l", ""}, {"0"}, 0},
        {{"-l", ""}, {"-0"}, 0},
        {{"-l", "x"}, {"-1"}, 1},
        // Bytes are counted, not characters.
        {{"-l", "\xc3\xa9"}, {"2"}, 0},
        {{"-l", "\xe2\x82\xac"}, {"-l", "abc"}, 0},
        // STRING is taken whatever it looks like.
        {{"-l", "-o"}, {"2"}, 0},
        {{"2"}, {"-l", "-a"}, 0},
        {{"-l", ")"}, {"-l", "-l"}, -1},
        {{"-l", std::string(100000, 'x')}, {"100000"}, 0},
        {{"-l", std::string(100000, 'x')}, {hundred_thousand}, -1},
    };
    // The plain operands that compare_integer_strings is tested on, where the
    // kernel takes them as arguments.
    for (const integer_comparison &c : integer_comparisons())
        if (c.left.size() <= longest_argument && c.right.size() <= longest_argument)
            table.push_back({{c.left}, {c.right}, c.sign});
    // Turns a row's sign into the operator's truth value. For -l abc against -l ab the order is 1,
    // so -ne, -gt and -ge hold while -eq, -lt and -le do not.
    const struct {
        const char *op;
        bool (*holds)(int);
    } ops[] = {
        {"-eq", [](int c) { return c == 0; }}, {"-ne", [](int c) { return c != 0; }},
        {"-lt", [](int c) { return c < 0; }},  {"-le", [](int c) { return c <= 0; }},
        {"-gt", [](int c) { return c > 0; }},  {"-ge", [](int c) { return c >= 0; }},
    };
    for (const char *locale : both_locales)
        for (const row &r : table)
            for (const auto &op : ops)
                expect_form(locale, join({r.left, {op.op}, r.right}), op.holds(r.order));
}

// Which operand is reported, and where "-l" makes one; the malformed operands
// themselves are tabled once, in shared_cases.
TEST(IntegerComparison, MalformedOperands) {
    // When both operands are malformed the left one is reported. In "3 -eq -l -o str" the "-l"
    // takes "-o" as its STRING, which completes the comparison and leaves "str" over, so the error
    // is an extra argument and not a bad integer.
    const std::vector<cond_case> table = {
        {{"cond", "abc", "-lt", "def"}, 2, "cond: invalid integer `abc'\n"},
        {{"cond", "abc", "-lt", "1"}, 2, "cond: invalid integer `abc'\n"},
        {{"cond", "1", "-lt", "def"}, 2, "cond: invalid integer `def'\n"},
        {{"cond", "x", "-eq", "-l", "abc"}, 2, "cond: invalid integer `x'\n"},
        {{"cond", "-l", "abc", "-eq", "x"}, 2, "cond: invalid integer `x'\n"},
        {{"cond", "-l", "abc", "-ne", "-l"}, 2, "cond: invalid integer `-l'\n"},
        // With one argument after the operator an "-l" is a plain operand.
        {{"cond", "5", "-eq", "-l"}, 2, "cond: invalid integer `-l'\n"},
        {{"cond", "x", "-a", "5", "-eq", "-l"}, 2, "cond: invalid integer `-l'\n"},
        {{"cond", "3", "-eq", "-l", "-o", "str"}, 2, "cond: extra argument `str'\n"},
        {{"cond", "3", "-eq", "-l", "abc", "y"}, 2, "cond: extra argument `y'\n"},
        {{"cond", "-l", "ab", "-eq", "-l", "cd", "y"}, 2, "cond: extra argument `y'\n"},
    };
    for (const char *locale : both_locales)
        expect_cases(in_locale(table, locale));
    // "-o" after the "-l" is STRING; the next one is the disjunction.
    expect_value(run_cond({"cond", "3", "-eq", "-l", "-o", "-o", "x"}), true);
}

// A file that exists counts as newer than one that does not, and two missing files are neither
// newer nor older. A dangling link counts as missing, because the link is followed. Both operators
// run on each row, since "not newer" alone would not tell older from equal.
TEST_F(BinaryOps, NewerAndOlderAtOneSecondResolution) {
    struct row {
        std::string left;
        std::string right;
        bool newer;
        bool older;
    };
    const std::vector<row> table = {
        {at("new"), at("old"), true, false},
        {at("old"), at("new"), false, true},
        {at("old"), at("old"), false, false},
        // Nanoseconds 100000000 and 900000000 within one second.
        {at("same_a"), at("same_b"), false, false},
        {at("same_b"), at("same_a"), false, false},
        {at("old"), at("missing"), true, false},
        {at("missing"), at("old"), false, true},
        {at("missing"), at("missing_too"), false, false},
        {at("dangling"), at("old"), false, true},
        {at("old"), at("dangling"), true, false},
        // The link is followed: its target "file" was written just now.
        {at("link_file"), at("new"), true, false},
        {at("new"), at("link_file"), false, true},
    };
    for (const char *locale : both_locales) {
        for (const row &r : table) {
            expect_form(locale, {r.left, "-nt", r.right}, r.newer);
            expect_form(locale, {r.left, "-ot", r.right}, r.older);
        }
    }
}

// Hard links and followed symbolic links lead to the same inode, while a copy has an inode of its
// own. A path that cannot be resolved is the same as nothing, not even itself: missing -ef missing
// is false.
TEST_F(BinaryOps, SameFileByDeviceAndInode) {
    struct row {
        std::string left;
        std::string right;
        bool same;
    };
    const std::vector<row> table = {
        {at("file"), at("file"), true},        {at("file"), at("hardlink"), true},
        {at("file"), at("link_file"), true},   {at("link_file"), at("hardlink"), true},
        {at("dir"), at("link_dir"), true},     {"/dev/null", at("link_null"), true},
        {at("file"), at("copy"), false},       {at("file"), at("empty"), false},
        {at("file"), at("missing"), false},    {at("missing"), at("file"), false},
        {at("missing"), at("missing"), false}, {at("dangling"), at("dangling"), false},
    };
    for (const char *locale : both_locales)
        for (const row &r : table)
            expect_form(locale, {r.left, "-ef", r.right}, r.same);
}

// Two fresh tmpfs file systems, mounted in a mount namespace of a child of
// their own, number their roots and their first files alike. Where the test
// runs without root, a user namespace gives the child the right to mount.
// Writes each run's outcome on standard output as "<path> -ef <path>: <status>
// <err>" lines, or a line "unavailable: <why>".
[[noreturn]] void compare_across_two_tmpfs(const std::string &a, const std::string &b) {
    // Writes straight to the descriptor, so no buffered text is lost at _exit. A short write ends
    // the child with 125, which the parent's check for status 0 turns into a failure.
    auto report = [](const std::string &text) {
        if (write(1, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(125);
    };
    // Ends with status 0, so that the parent can tell a system that lacks the means from a broken
    // run and skip the test by the prefix of the report.
    auto unavailable = [&report](const std::string &what) {
        report("unavailable: " + what + ": " + std::strerror(errno) + "\n");
        _exit(0);
    };
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            unavailable("unshare(CLONE_NEWNS)");
    } else {
        // The ids are read before unshare: inside the new user namespace they show as the overflow
        // ids until the maps are written.
        uid_t uid = geteuid();
        gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            unavailable("no root, and unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        auto write_map = [](const char *path, const std::string &text) {
            int fd = open(path, O_WRONLY | O_CLOEXEC);
            bool written =
                fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0)
                close(fd);
            return written;
        };
        // The order matters: without privilege the kernel accepts a gid_map only after setgroups
        // is denied, and the short-circuit keeps that sequence. A map such as "0 1000 1" makes the
        // outer id 1000 appear as 0 inside, for a range of one id.
        if (!write_map("/proc/self/setgroups", "deny") ||
            !write_map("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_map("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            unavailable("mapping the ids of the user namespace");
    }
    // A new mount namespace keeps the propagation of the mounts it copies. Where "/" is shared,
    // the tmpfs mounts below would otherwise spread to the namespace the test came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        unavailable("making the mounts private");
    // Nothing unmounts these: they go when the last process in the namespace ends, which leaves
    // plain empty directories for the parent to remove.
    for (const std::string &point : {a, b})
        if (mount("cond-test", point.c_str(), "tmpfs", 0, "size=64k") != 0)
            unavailable("mounting tmpfs");
    write_file(a + "/f", "");
    write_file(b + "/f", "");
    // The first two pairs share an inode number across devices and must differ; the last two
    // compare a path with itself and must match.
    for (const auto &[left, right] : {std::pair{a, b}, std::pair{a + "/f", b + "/f"},
                                      std::pair{a, a}, std::pair{a + "/f", a + "/f"}}) {
        struct stat left_status;
        struct stat right_status;
        if (stat(left.c_str(), &left_status) != 0 || stat(right.c_str(), &right_status) != 0)
            unavailable("stat");
        // Checks the premise before the run: unless the inode numbers are equal and the devices
        // differ, a false "-ef" would not show that the device counts.
        if (left != right && (left_status.st_ino != right_status.st_ino ||
                              left_status.st_dev == right_status.st_dev))
            unavailable("the two tmpfs number " + left + " and " + right + " apart");
        run_result r = run_cond({"cond", left, "-ef", right});
        report(left + " -ef " + right + ": " + std::to_string(r.status) + " " + visible(r.err) +
               "\n");
    }
    _exit(0);
}

// The namespace changes stay in the child, so later tests keep the mounts they started with. The
// parent makes the mount points and removes them before the first check on the child, as a failed
// ASSERT returns at once.
TEST(SameFile, DeviceCountsAsWellAsInode) {
    char name[] = "/tmp/cond-same-inode-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    std::string a = std::string(name) + "/a";
    std::string b = std::string(name) + "/b";
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
    run_result child = run_in_child([&a, &b] { compare_across_two_tmpfs(a, b); });
    const std::string &report = child.out;
    rmdir(a.c_str());
    rmdir(b.c_str());
    rmdir(name);
    ASSERT_TRUE(child.signal == 0 && child.status == 0) << report;
    if (report.starts_with("unavailable: "))
        GTEST_SKIP() << "no two file systems that share an inode number: " << report;
    // A line holds the status, a space and the error text, so a quiet false result reads "1 " with
    // nothing after the space.
    EXPECT_EQ(report, a + " -ef " + b + ": 1 \n" + a + "/f -ef " + b + "/f: 1 \n" + a + " -ef " +
                          a + ": 0 \n" + a + "/f -ef " + a + "/f: 0 \n");
}

// The last form names a missing file on both sides and follows "x -a": the message is the same
// whether or not the files exist, and also inside a larger expression.
TEST_F(BinaryOps, FileComparisonsRejectLengthOperands) {
    for (const char *locale : both_locales) {
        for (const std::string op : {"-nt", "-ot", "-ef"}) {
            std::string message = op + " does not accept -l";
            for (const args &argv : {
                     args{"cond", "-l", at("new"), op, at("old")},
                     args{"cond", at("new"), op, "-l", at("old")},
                     args{"cond", "-l", at("new"), op, "-l", at("old")},
                     args{"cond", "x", "-a", "-l", at("missing"), op, at("missing")},
                 }) {
                SCOPED_TRACE(std::string(locale) + shown_args(argv));
                expect_failure(run_cond(argv, environment_in(locale)), message);
            }
        }
    }
}

// The locale must not matter, even for bytes such as \xff\x80 that are not valid UTF-8. "05" and
// "5" differ here although they are equal as integers.
TEST(StringComparison, ByteForByte) {
    struct row {
        std::string left;
        std::string right;
        bool equal;
    };
    const std::vector<row> table = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "ABC", false},
        {"a", "a ", false},
        {"", " ", false},
        // The same character composed and decomposed: different bytes.
        {"\xc3\xa9", "e\xcc\x81", false},
        {"\xc3\xa9", "\xc3\xa9", true},
        {"\xff\x80", "\xff\x80", true},
        {"\xff", "\xfe", false},
        {"=", "=", true},
        {"-eq", "-eq", true},
        {"05", "5", false},
    };
    for (const char *locale : both_locales) {
        for (const row &r : table) {
            expect_form(locale, {r.left, "=", r.right}, r.equal);
            expect_form(locale, {r.left, "!=", r.right}, !r.equal);
        }
    }
}

// Under "=" and "!=" a "-l" before STRING is accepted but gives no length: "-l ab = ab" compares
// "ab" with "ab" and is true, while "-l ab = 2" is false.
TEST(StringComparison, LengthMarkersNameTheStringItself) {
    struct row {
        args form;
        bool value;
    };
    const std::vector<row> table = {
        {{"-l", "ab", "=", "ab"}, true},        {{"-l", "ab", "=", "2"}, false},
        {{"-l", "ab", "!=", "2"}, true},        {{"x", "=", "-l", "x"}, true},
        {{"2", "=", "-l", "ab"}, false},        {{"2", "!=", "-l", "ab"}, true},
        {{"-l", "ab", "=", "-l", "ab"}, true},  {{"-l", "ab", "=", "-l", "cd"}, false},
        {{"-l", "ab", "!=", "-l", "cd"}, true}, {{"-l", "", "=", "-l", ""}, true},
    };
    for (const char *locale : both_locales) {
        for (const row &r : table)
            expect_form(locale, r.form, r.value);
        // With one argument after the operator "-l" is the right text.
        expect_alone(locale, {"x", "=", "-l"}, false);
        // With just three arguments and an operator in the middle, the left "-l" is plain text as
        // well, so two equal strings are compared.
        expect_alone(locale, {"-l", "=", "-l"}, true);
        expect_alone(locale, {"-l", "!=", "-l"}, false);
        expect_alone(locale, {"!", "=", "!"}, true);
        // The parentheses are operands here. Read as a group around the non-empty string "=", the
        // form would be true; as a comparison of "(" with ")" it is false.
        expect_alone(locale, {"(", "=", ")"}, false);
    }

    // The right form ends after STRING: what follows is the rest of the expression.
    expect_failure(run_cond({"cond", "x", "=", "-l", "x", "y"}), "extra argument `y'");
    expect_failure(run_cond({"cond", "-l", "x", "=", "-l", "x", "y"}), "extra argument `y'");
    // The comparison is true, so the false result can only come from the empty string after "-a",
    // which shows that the conjunction was read.
    expect_value(run_cond({"cond", "x", "=", "-l", "x", "-a", ""}), false);
    expect_value(run_cond({"cond", "x", "!=", "-l", "x", "-o", "y"}), true);
}
