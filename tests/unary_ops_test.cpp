/*
 * Runs the `cond` program on its one-operand predicates and compares exit status and stderr with
 * tables of expected results: 0 for true, 1 for false, 2 with a message for a malformed
 * expression. The file and string tables pass through a helper that turns a row into a bare
 * expression and a term inside a conjunction, in both locales. Tests of ids and of a read-only
 * mount prepare a child process first and end as skipped where the system refuses the preparation.
 * The terminal tests instead choose which descriptors the child inherits, so they build their runs
 * themselves.
 */
#include "fixture.h"
#include "harness.h"
#include "shared_cases.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each case, "cond OP OPERAND", as the whole two-argument expression and as
// the last term of a conjunction, where the operator must consume exactly its
// operand, in both locales.
std::vector<cond_case> alone_and_as_a_term(const std::vector<cond_case> &cases) {
    // One row becomes two runs per locale, in the order of the rows, so a table of 10 rows gives
    // 40 runs when there are two locales.
    std::vector<cond_case> runs;
    for (const char *locale : both_locales) {
        for (const cond_case &c : cases) {
            // at() makes a row with fewer than three arguments throw instead of reading past the
            // end. Arguments after the third would reach the first run but not the second, so rows
            // here must be exactly "cond OP OPERAND".
            const std::string &op = c.argv.at(1);
            const std::string &operand = c.argv.at(2);
            runs.push_back({c.argv, c.status, c.err, environment_in(locale)});
            // The outer terms are non-empty strings and so true, which leaves the operator's own
            // result as the status of the whole. For -f on a directory the run is "cond x -a -f
            // DIR -a x" and still expects 1. An operator that took one argument too many would
            // swallow the second -a.
            runs.push_back({{"cond", "x", "-a", op, operand, "-a", "x"},
                            c.status,
                            c.err,
                            environment_in(locale)});
        }
    }
    return runs;
}

void expect_alone_and_as_a_term(const std::vector<cond_case> &cases) {
    expect_cases(alone_and_as_a_term(cases));
}

// Adds nothing to its base and only gives the suite its name; the prepared files come from the
// base class.
class UnaryOps : public file_fixture_test {};

} // namespace

// A link counts as its target: link_file is true and dangling is false although the link itself is
// there. With -a as the operator, the term form is "cond x -a -a FILE -a x", where the middle -a
// has to be read as the predicate between two conjunctions.
TEST_F(UnaryOps, ExistenceFollowsLinks) {
    std::vector<cond_case> cases;
    for (const char *op : {"-a", "-e"}) {
        cases.push_back({{"cond", op, at("file")}, 0, ""});
        cases.push_back({{"cond", op, at("empty")}, 0, ""});
        cases.push_back({{"cond", op, at("dir")}, 0, ""});
        cases.push_back({{"cond", op, at("fifo")}, 0, ""});
        // Existence needs search permission on the directories of the path, not any permission on
        // the file itself.
        cases.push_back({{"cond", op, at("no_access")}, 0, ""});
        cases.push_back({{"cond", op, at("link_file")}, 0, ""});
        cases.push_back({{"cond", op, at("dangling")}, 1, ""});
        cases.push_back({{"cond", op, at("missing")}, 1, ""});
        // Looking below a regular file fails with ENOTDIR rather than ENOENT. Both must mean
        // false, with nothing on stderr.
        cases.push_back({{"cond", op, at("file") + "/below"}, 1, ""});
        cases.push_back({{"cond", op, ""}, 1, ""});
    }
    expect_alone_and_as_a_term(cases);
}

// The type values in st_mode share bits, so a predicate has to mask with S_IFMT and compare for
// equality. A socket is 0140000 and a regular file 0100000: testing that one bit would make -f
// true for a socket, and testing the bits of a block device (0060000) would make -b true for a
// character device or a directory. The setuid and sticky_dir rows check that permission bits do
// not disturb the comparison.
TEST_F(UnaryOps, FileTypesCompareTheWholeTypeField) {
    std::vector<cond_case> cases = {
        {{"cond", "-c", "/dev/null"}, 0, ""},       {{"cond", "-c", at("link_null")}, 0, ""},
        {{"cond", "-c", at("file")}, 1, ""},        {{"cond", "-c", at("fifo")}, 1, ""},
        {{"cond", "-c", at("missing")}, 1, ""},     {{"cond", "-b", "/dev/null"}, 1, ""},
        {{"cond", "-b", at("file")}, 1, ""},        {{"cond", "-b", at("dir")}, 1, ""},
        {{"cond", "-b", at("missing")}, 1, ""},     {{"cond", "-d", at("dir")}, 0, ""},
        {{"cond", "-d", at("link_dir")}, 0, ""},    {{"cond", "-d", at("sticky_dir")}, 0, ""},
        {{"cond", "-d", at("file")}, 1, ""},        {{"cond", "-d", at("link_file")}, 1, ""},
        {{"cond", "-d", at("dangling")}, 1, ""},    {{"cond", "-d", at("missing")}, 1, ""},
        {{"cond", "-f", at("file")}, 0, ""},        {{"cond", "-f", at("empty")}, 0, ""},
        {{"cond", "-f", at("big")}, 0, ""},         {{"cond", "-f", at("link_file")}, 0, ""},
        {{"cond", "-f", at("hardlink")}, 0, ""},    {{"cond", "-f", at("setuid")}, 0, ""},
        {{"cond", "-f", at("dir")}, 1, ""},         {{"cond", "-f", at("link_dir")}, 1, ""},
        {{"cond", "-f", at("fifo")}, 1, ""},        {{"cond", "-f", at("socket")}, 1, ""},
        {{"cond", "-f", "/dev/null"}, 1, ""},       {{"cond", "-f", at("dangling")}, 1, ""},
        {{"cond", "-f", at("missing")}, 1, ""},     {{"cond", "-p", at("fifo")}, 0, ""},
        {{"cond", "-p", at("link_fifo")}, 0, ""},   {{"cond", "-p", at("file")}, 1, ""},
        {{"cond", "-p", at("socket")}, 1, ""},      {{"cond", "-p", "/dev/null"}, 1, ""},
        {{"cond", "-p", at("missing")}, 1, ""},     {{"cond", "-S", at("socket")}, 0, ""},
        {{"cond", "-S", at("link_socket")}, 0, ""}, {{"cond", "-S", at("fifo")}, 1, ""},
        {{"cond", "-S", at("file")}, 1, ""},        {{"cond", "-S", at("dir")}, 1, ""},
        {{"cond", "-S", at("missing")}, 1, ""},
    };
    expect_alone_and_as_a_term(cases);
}

// Covers the true side of -b, which the previous test cannot: a block device may not be available,
// and the fixture then holds the reason for the skip.
TEST_F(UnaryOps, BlockDevice) {
    if (fixture_->block_device.empty())
        GTEST_SKIP() << fixture_->no_block_device;
    // A block device's type, 0060000, contains the bit of a character device, 0020000, so the -c
    // row fails if only that bit is tested.
    expect_alone_and_as_a_term({
        {{"cond", "-b", fixture_->block_device}, 0, ""},
        {{"cond", "-b", at("link_block")}, 0, ""},
        {{"cond", "-c", fixture_->block_device}, 1, ""},
        {{"cond", "-f", fixture_->block_device}, 1, ""},
        {{"cond", "-e", fixture_->block_device}, 0, ""},
    });
}

// These two operators look at the link itself, so a dangling link is true here while -e calls it
// false. A hard link is just another name for the same file and has no link type, hence 1.
TEST_F(UnaryOps, SymbolicLinksAreNotFollowed) {
    std::vector<cond_case> cases;
    for (const char *op : {"-h", "-L"}) {
        cases.push_back({{"cond", op, at("link_file")}, 0, ""});
        cases.push_back({{"cond", op, at("link_dir")}, 0, ""});
        cases.push_back({{"cond", op, at("link_null")}, 0, ""});
        cases.push_back({{"cond", op, at("dangling")}, 0, ""});
        cases.push_back({{"cond", op, at("file")}, 1, ""});
        cases.push_back({{"cond", op, at("dir")}, 1, ""});
        cases.push_back({{"cond", op, at("hardlink")}, 1, ""});
        cases.push_back({{"cond", op, at("missing")}, 1, ""});
    }
    expect_alone_and_as_a_term(cases);
}

// The three bits are 04000, 02000 and 01000. Asking -u about a setgid file and -g about a setuid
// one catches a mix-up between them, and the directory rows show that the type does not matter.
TEST_F(UnaryOps, PermissionBitsWhateverTheFileType) {
    expect_alone_and_as_a_term({
        {{"cond", "-u", at("setuid")}, 0, ""},
        {{"cond", "-u", at("setuid_dir")}, 0, ""},
        {{"cond", "-u", at("setgid")}, 1, ""},
        {{"cond", "-u", at("file")}, 1, ""},
        {{"cond", "-u", at("missing")}, 1, ""},
        {{"cond", "-g", at("setgid")}, 0, ""},
        {{"cond", "-g", at("setgid_dir")}, 0, ""},
        {{"cond", "-g", at("setuid")}, 1, ""},
        {{"cond", "-g", at("file")}, 1, ""},
        {{"cond", "-g", at("missing")}, 1, ""},
        {{"cond", "-k", at("sticky")}, 0, ""},
        {{"cond", "-k", at("sticky_dir")}, 0, ""},
        {{"cond", "-k", at("dir")}, 1, ""},
        {{"cond", "-k", at("file")}, 1, ""},
        {{"cond", "-k", at("missing")}, 1, ""},
    });
}

// The size is that of a link's target. The link_empty row depends on this: a symbolic link's own
// size is the length of its target path, which is not zero, so examining the link itself would
// give true.
TEST_F(UnaryOps, SizeIsCheckedInFull64Bits) {
    expect_alone_and_as_a_term({
        {{"cond", "-s", at("file")}, 0, ""},
        {{"cond", "-s", at("link_file")}, 0, ""},
        // 2^32 bytes: the low 32 bits of the size are all zero.
        {{"cond", "-s", at("big")}, 0, ""},
        {{"cond", "-s", at("empty")}, 1, ""},
        {{"cond", "-s", at("link_empty")}, 1, ""},
        {{"cond", "-s", at("missing")}, 1, ""},
        {{"cond", "-s", at("dangling")}, 1, ""},
    });
}

// An operand that looks like an operator is still only a string: "-n -n" is true and "-z -z"
// false. The name of a missing file is a non-empty string, so -n is true without any look at the
// file system.
TEST_F(UnaryOps, StringTestsLookAtTheOperandOnly) {
    expect_alone_and_as_a_term({
        {{"cond", "-n", "x"}, 0, ""},
        {{"cond", "-n", " "}, 0, ""},
        {{"cond", "-n", ""}, 1, ""},
        {{"cond", "-n", "-n"}, 0, ""},
        {{"cond", "-n", at("missing")}, 0, ""},
        {{"cond", "-z", ""}, 0, ""},
        {{"cond", "-z", "x"}, 1, ""},
        {{"cond", "-z", " "}, 1, ""},
        {{"cond", "-z", "-z"}, 1, ""},
    });
}

// The first rows hold for root and for an ordinary user alike, since the prepared files belong to
// whoever runs the tests. Rows whose answer depends on being root are added below.
TEST_F(UnaryOps, AccessAndOwnershipForTheCurrentUser) {
    std::vector<cond_case> cases = {
        {{"cond", "-r", at("file")}, 0, ""},     {{"cond", "-r", at("missing")}, 1, ""},
        {{"cond", "-r", at("dangling")}, 1, ""}, {{"cond", "-w", at("file")}, 0, ""},
        {{"cond", "-w", at("missing")}, 1, ""},  {{"cond", "-x", at("script")}, 0, ""},
        {{"cond", "-x", at("dir")}, 0, ""},      {{"cond", "-x", at("file")}, 1, ""},
        {{"cond", "-x", at("missing")}, 1, ""},  {{"cond", "-O", at("file")}, 0, ""},
        {{"cond", "-O", at("missing")}, 1, ""},  {{"cond", "-G", at("file")}, 0, ""},
        {{"cond", "-G", at("missing")}, 1, ""},
    };
    // The effective uid picks the branch because it is what decides the expected access.
    if (geteuid() == 0) {
        // Root reads and writes whatever the mode bits say, but executes only
        // what has an execute bit.
        cases.push_back({{"cond", "-r", at("no_access")}, 0, ""});
        cases.push_back({{"cond", "-w", at("readonly")}, 0, ""});
        cases.push_back({{"cond", "-x", at("no_access")}, 1, ""});
        // Only root can give files to another account, so rows about foreign ownership on prepared
        // files exist in this branch alone.
        cases.push_back({{"cond", "-O", at("unprivileged_owned")}, 1, ""});
        cases.push_back({{"cond", "-G", at("unprivileged_owned")}, 1, ""});
        // This file has root as its owner but a foreign group, so -O and -G must disagree on it;
        // comparing the wrong id with the wrong field would show.
        cases.push_back({{"cond", "-O", at("unprivileged_group")}, 0, ""});
        cases.push_back({{"cond", "-G", at("unprivileged_group")}, 1, ""});
    } else {
        cases.push_back({{"cond", "-r", at("no_access")}, 1, ""});
        cases.push_back({{"cond", "-w", at("readonly")}, 1, ""});
        // An ordinary user cannot create a file owned by somebody else, so the root directory
        // serves as one.
        cases.push_back({{"cond", "-O", "/"}, 1, ""});
        // A user who is not root may still have group 0, and -G on the root directory would then
        // be true.
        if (getegid() != 0)
            cases.push_back({{"cond", "-G", "/"}, 1, ""});
    }
    expect_alone_and_as_a_term(cases);
}

namespace {

// The cases, in the C locale, run by a child with the identity.
void expect_runs_as(const identity &who, const std::vector<cond_case> &cases) {
    // Only the argument lists go to the child; an environment set in a case would have no effect
    // here. An identity_unavailable exception passes through to the caller, which decides whether
    // to fall back or skip.
    std::vector<std::vector<std::string>> runs;
    for (const cond_case &c : cases)
        runs.push_back(c.argv);
    std::vector<run_result> results = run_cond_as(who, runs);
    // Results are matched to cases by position, so a differing count must stop the function before
    // the loop indexes past the end. The assertion returns from this helper only; the calling test
    // continues.
    ASSERT_EQ(results.size(), cases.size());
    for (size_t k = 0; k < cases.size(); k++) {
        SCOPED_TRACE(shown_args(runs[k]));
        expect_outcome(results[k], cases[k].status, cases[k].err);
    }
}

} // namespace

// Checks that the effective ids decide, by running one table under different real ids. With a
// wrapper, or where the system refuses differing ids, it still runs the table with all ids
// unprivileged and then reports a skip.
TEST_F(UnaryOps, AccessAndOwnershipUseTheEffectiveIds) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the cases give a child real and effective ids that differ "
                     << "(0 and " << unprivileged_uid << "), and files owned by "
                     << unprivileged_uid << ", which only root can";
    // Used for a child whose real ids are root's and for one whose real ids are unprivileged too,
    // so an expected status here may depend only on the effective ids and the groups.
    const std::vector<cond_case> as_unprivileged = {
        {{"cond", "-r", at("file")}, 0, ""},
        {{"cond", "-r", at("secret")}, 1, ""},
        {{"cond", "-r", at("no_access")}, 1, ""},
        {{"cond", "-r", at("unprivileged_owned")}, 0, ""},
        {{"cond", "-r", at("unprivileged_group")}, 0, ""},
        {{"cond", "-w", at("unprivileged_owned")}, 0, ""},
        {{"cond", "-w", at("sticky_dir")}, 0, ""},
        {{"cond", "-w", at("file")}, 1, ""},
        {{"cond", "-w", at("dir")}, 1, ""},
        {{"cond", "-x", at("script")}, 0, ""},
        {{"cond", "-x", at("dir")}, 0, ""},
        {{"cond", "-x", at("file")}, 1, ""},
        {{"cond", "-O", at("unprivileged_owned")}, 0, ""},
        {{"cond", "-O", at("file")}, 1, ""},
        {{"cond", "-O", at("unprivileged_group")}, 1, ""},
        {{"cond", "-G", at("unprivileged_owned")}, 0, ""},
        {{"cond", "-G", at("unprivileged_group")}, 0, ""},
        {{"cond", "-G", at("file")}, 1, ""},
    };
    // A supplementary group grants the group's permission bits, as the
    // effective group does.
    auto expect_with_ids_alike = [] {
        // The effective group is 0 and the file's group is only supplementary: -G compares with
        // the effective group and is false, while reading is granted by the group's permission
        // bits.
        expect_runs_as({unprivileged_uid, unprivileged_uid, 0, 0, {0, unprivileged_gid}},
                       {
                           {{"cond", "-G", at("unprivileged_group")}, 1, ""},
                           {{"cond", "-r", at("unprivileged_group")}, 0, ""},
                           {{"cond", "-w", at("unprivileged_group")}, 1, ""},
                       });
        // The same ids without the supplementary group. Reading now fails, which proves that the
        // run above got its access from that group and not from the bits for others.
        expect_runs_as({unprivileged_uid, unprivileged_uid, 0, 0, {0}},
                       {
                           {{"cond", "-r", at("unprivileged_group")}, 1, ""},
                       });
    };
    // The fields are real uid, effective uid, real gid, effective gid and supplementary groups, in
    // that order.
    const identity all_unprivileged = {
        unprivileged_uid, unprivileged_uid, unprivileged_gid, unprivileged_gid, {unprivileged_gid}};
    // Handled before the runs with differing ids, whose results under a wrapper would not be
    // meaningful.
    if (!test_wrapper().empty()) {
        try {
            expect_runs_as(all_unprivileged, as_unprivileged);
            expect_with_ids_alike();
        } catch (const identity_unavailable &whole) {
            GTEST_SKIP() << whole.what();
        }
        SKIP_UNDER_A_WRAPPER("a wrapper need not tell the program that its real and effective ids "
                             "differ (valgrind gives it no AT_SECURE), and the C library then "
                             "checks access with the real ids; checked with the ids alike instead");
    }
    // One handler covers all the runs in this block, so the first identity that the system refuses
    // leads to the fallback and the remaining runs are not tried.
    try {
        // Real root, effective unprivileged: what root could do does not count.
        expect_runs_as({0, unprivileged_uid, 0, unprivileged_gid, {unprivileged_gid}},
                       as_unprivileged);
        // Real unprivileged, effective root.
        expect_runs_as({unprivileged_uid, 0, unprivileged_gid, 0, {0}},
                       {
                           {{"cond", "-r", at("secret")}, 0, ""},
                           {{"cond", "-r", at("no_access")}, 0, ""},
                           {{"cond", "-w", at("readonly")}, 0, ""},
                           {{"cond", "-x", at("script")}, 0, ""},
                           {{"cond", "-x", at("file")}, 1, ""},
                           {{"cond", "-O", at("file")}, 0, ""},
                           {{"cond", "-O", at("unprivileged_owned")}, 1, ""},
                           {{"cond", "-G", at("file")}, 0, ""},
                           {{"cond", "-G", at("unprivileged_group")}, 1, ""},
                       });
        // A supplementary group is not the effective group.
        expect_runs_as({0, unprivileged_uid, 0, unprivileged_gid, {0, unprivileged_gid}},
                       {
                           {{"cond", "-G", at("file")}, 1, ""},
                           {{"cond", "-G", at("unprivileged_group")}, 0, ""},
                       });
        expect_with_ids_alike();
    } catch (const identity_unavailable &mixed) {
        // Where real and effective ids cannot differ, the effective ids that
        // decide can still be those of the unprivileged account.
        try {
            // The table is the same as for the mixed ids, so the expected results carry over
            // unchanged.
            expect_runs_as(all_unprivileged, as_unprivileged);
        } catch (const identity_unavailable &whole) {
            GTEST_SKIP() << whole.what();
        }
        // googletest reports a test as skipped only if no expectation failed, so a mismatch found
        // in the fallback still shows as a failure.
        GTEST_SKIP() << mixed.what() << " when real and effective ids differ; checked with all "
                     << "ids unprivileged instead";
    }
}

namespace {

// In the forked child: a mount namespace of its own, in which directory holds
// a writable file and an executable one on a file system mounted read-only.
bool mount_read_only_files(const char *directory) {
    // The order matters, and each step runs only if the one before succeeded. A new namespace can
    // inherit shared propagation, so everything is made private before the tmpfs is mounted;
    // otherwise that mount could spread to the namespace the tests run in.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", directory, "tmpfs", 0, "size=64k,mode=0755") != 0)
        return false;
    // Both modes allow everybody to write, so a false -w can only come from the read-only mount.
    for (const auto &[name, mode] : {std::pair{"/file", 0666}, std::pair{"/script", 0777}}) {
        int fd =
            open((std::string(directory) + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
        // The mode given to open is reduced by the umask: 0666 under a umask of 022 would become
        // 0644. fchmod sets it exactly.
        if (fd < 0 || fchmod(fd, static_cast<mode_t>(mode)) != 0 || close(fd) != 0)
            return false;
    }
    // Comes last because no file can be created once the file system is read-only. A remount
    // changes the flags of the existing mount, so it takes no source or type.
    return mount(nullptr, directory, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

} // namespace

// Nothing on a read-only file system is writable, whatever its mode bits
// say, also for root; reading and executing are as usual.
TEST(UnaryOpsReadOnlyFileSystem, NothingIsWritable) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // is copied into a string only afterwards.
    char name[] = "/tmp/cond-read-only-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string directory = name;
    const cond_case cases[] = {
        {{"cond", "-e", directory + "/file"}, 0, ""},
        {{"cond", "-r", directory + "/file"}, 0, ""},
        {{"cond", "-w", directory + "/file"}, 1, ""},
        {{"cond", "-w", directory + "/script"}, 1, ""},
        {{"cond", "-w", directory}, 1, ""},
        {{"cond", "-x", directory + "/script"}, 0, ""},
    };
    std::string unavailable;
    // The mount is prepared anew for each case, in the child's own namespace. In this process the
    // directory stays empty.
    for (const cond_case &c : cases) {
        SCOPED_TRACE(shown_args(c.argv));
        try {
            expect_case(
                c, {.prepare = [&directory] { return mount_read_only_files(directory.c_str()); }});
        } catch (const child_preparation_failed &why) {
            // Only remembers the reason and leaves the loop. GTEST_SKIP returns from the test at
            // once and would leave the temporary directory behind.
            unavailable = why.what();
            break;
        }
    }
    // A failed removal is ignored, as it says nothing about the program under test.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    if (!unavailable.empty())
        GTEST_SKIP() << "no read-only mount in a namespace of its own here: " << unavailable;
}

// The operator stands last in each expression, so there is nothing left for it to take. "x -a" has
// a true left side and "! x -o" a false one, so in both forms the last term would decide the
// result.
TEST_F(UnaryOps, OperatorInLastPlaceHasNoOperand) {
    // Holds the letters that are operators. N and o are absent because the next test expects them
    // not to be.
    const char letters[] = "GLOSabcdefghknprstuwxz";
    for (const char *locale : both_locales) {
        for (const char *letter = letters; *letter != '\0'; letter++) {
            std::string op = std::string("-") + *letter;
            SCOPED_TRACE(std::string(locale) + " " + op);
            expect_failure(run_cond({"cond", "x", "-a", op}, environment_in(locale)),
                           "missing argument after `" + op + "'");
            expect_failure(run_cond({"cond", "!", "x", "-o", op}, environment_in(locale)),
                           "missing argument after `" + op + "'");
        }
        expect_failure(run_cond({"cond", "a", "-a", "b", "-a", "-f"}, environment_in(locale)),
                       "missing argument after `-f'");
    }
}

// The message names the letter itself rather than the argument after it, which shows that neither
// was taken. In the last two rows only the "!" differs and it turns 1 into 0, so the unread
// operand must have counted as false.
TEST_F(UnaryOps, LettersWithoutPredicateConsumeNothing) {
    const std::vector<cond_case> table = {
        {{"cond", "-N", at("file")}, 2, "cond: extra argument `-N'\n"},
        {{"cond", "!", "-N", at("file")}, 2, "cond: extra argument `-N'\n"},
        {{"cond", "-o", "x"}, 2, "cond: extra argument `-o'\n"},
        {{"cond", "!", "-o", "x"}, 2, "cond: extra argument `-o'\n"},
        {{"cond", "x", "-a", "-N", "y"}, 2, "cond: extra argument `-N'\n"},
        {{"cond", "(", "-N", "x", ")", "-a", "y"}, 2, "cond: ')' expected, found -N\n"},
        // An unread "-o" is a false operand and then the disjunction.
        {{"cond", "-o", "-o", "x"}, 0, ""},
        {{"cond", "-o", "-o", ""}, 1, ""},
        {{"cond", "x", "-a", "-o", "-o", ""}, 1, ""},
        {{"cond", "x", "-a", "!", "-o", "-o", ""}, 0, ""},
    };
    // The rows run exactly as written. The helper for the other tables keeps only the second and
    // third argument for its term form, which would destroy these longer expressions.
    for (const char *locale : both_locales)
        expect_cases(in_locale(table, locale));
}

namespace {

// A descriptor of the test process moved out of the way of the numbers that
// the cases hand to the child.
class high_descriptor {
  public:
    // Duplicates to the lowest free number from 100 up, clear of the small numbers such as 0, 1, 3
    // and 7 that the cases assign. Close-on-exec keeps the duplicate itself out of the program,
    // which should see only the descriptors a case names.
    explicit high_descriptor(int fd) : fd_(fcntl(fd, F_DUPFD_CLOEXEC, 100)) {
        // Takes ownership of the argument: the original number is closed and must not be used by
        // the caller again.
        close(fd);
    }
    ~high_descriptor() {
        // fcntl returns -1 on failure, and there is then nothing to close.
        if (fd_ >= 0)
            close(fd_);
    }
    // A copy would close the same number a second time, perhaps after it had been reused for
    // something else.
    high_descriptor(const high_descriptor &) = delete;
    high_descriptor &operator=(const high_descriptor &) = delete;
    int get() const {
        return fd_;
    }

  private:
    int fd_;
};

} // namespace

TEST(TerminalTest, AsksAboutTheDescriptorNumberExactly) {
    int master_fd;
    int slave_fd;
    ASSERT_EQ(openpty(&master_fd, &slave_fd, nullptr, nullptr, nullptr), 0);
    // Not used again, but it must stay open for the whole test: once the master side is closed,
    // the terminal is hung up and no longer answers as one.
    high_descriptor master(master_fd);
    high_descriptor terminal(slave_fd);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    high_descriptor pipe_read(pipe_fds[0]);
    high_descriptor pipe_write(pipe_fds[1]);
    ASSERT_GE(terminal.get(), 0);
    ASSERT_GE(pipe_write.get(), 0);

    // A number that is no descriptor in this process is none in the child.
    const int closed = 1000;
    ASSERT_EQ(fcntl(closed, F_GETFD), -1);

    // In a pair, the first number is the one the child sees and the second is the descriptor of
    // this process behind it.
    struct row {
        std::string operand;
        std::vector<std::pair<int, int>> descriptors;
        bool expected;
    };
    int tty = terminal.get();
    int not_tty = pipe_write.get();
    // Rows expected to be false for a number out of range still put a terminal on 0, or on 7 for
    // 4294967303, which is 2^32 + 7. A conversion that wrapped around would land on that terminal
    // and wrongly give true. Such numbers are well-formed integers, so they give status 1 and no
    // message.
    const std::vector<row> table = {
        {"7", {{7, tty}}, true},
        {"7", {{7, not_tty}}, false},
        {"  7 ", {{7, tty}}, true},
        {"\t7\t", {{7, tty}}, true},
        {"+3", {{3, tty}}, true},
        {"+3", {{3, not_tty}}, false},
        {"0", {{0, tty}}, true},
        {"-0", {{0, tty}}, true},
        {"-0", {{0, pipe_read.get()}}, false},
        {"00", {{0, tty}}, true},
        {"1", {{1, tty}}, true},
        {"2", {}, false}, // the harness's pipe
        {"-1", {{0, tty}, {1, tty}}, false},
        {"-2147483648", {{0, tty}}, false},
        {std::to_string(closed), {{0, tty}}, false},
        {"2147483647", {{0, tty}}, false},
        {"2147483648", {{0, tty}}, false},
        // Cut down to 32 bits these would be 0 and 7.
        {"4294967296", {{0, tty}}, false},
        {"-4294967296", {{0, tty}}, false},
        {"4294967303", {{7, tty}}, false},
        {"9223372036854775808", {{0, tty}}, false},
        {"-9223372036854775809", {{0, tty}}, false},
        {"100000000000000000000000000000", {{0, tty}}, false},
    };
    for (const char *locale : both_locales) {
        for (const row &r : table) {
            SCOPED_TRACE(std::string(locale) + " [" + r.operand + "]");
            run_options options;
            options.inherited_descriptors = r.descriptors;
            const int status = r.expected ? 0 : 1;
            expect_case({{"cond", "-t", r.operand}, status, "", environment_in(locale)}, options);
            // With a true left side and a false alternative, "x -a -t N -o ''" has the status of
            // -t alone, and it also checks that -t stops after its one operand.
            expect_case({{"cond", "x", "-a", "-t", r.operand, "-o", ""},
                         status,
                         "",
                         environment_in(locale)},
                        options);
        }
    }
}

// Unlike a number out of range, an operand that is no integer is an error with a message, both
// alone and after a conjunction.
TEST(TerminalTest, MalformedDescriptorIsAnInvalidInteger) {
    for (const char *locale : both_locales) {
        // The quoted form of an operand can differ with the character set, so the locale selects
        // which of the two expected texts applies.
        bool utf_8 = std::string(locale) == "C.UTF-8";
        for (const invalid_integer &row : invalid_integers()) {
            SCOPED_TRACE(std::string(locale) + " [" + visible(row.operand) + "]");
            std::string message =
                "invalid integer " + (utf_8 ? row.quoted_in_utf_8 : row.quoted_in_c);
            expect_failure(run_cond({"cond", "-t", row.operand}, environment_in(locale)), message);
            expect_failure(run_cond({"cond", "x", "-a", "-t", row.operand}, environment_in(locale)),
                           message);
        }
    }
}
