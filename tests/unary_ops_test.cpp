/*
 * Runs the program with its unary operators on prepared files, strings and descriptors, and
 * compares the outcome with tables of expected values. Most tests build predicate_case rows and
 * hand them to expect_cases, which runs each row in two forms and in both locales. Tests that need
 * other ids, a read-only mount or particular descriptors arrange the child through run_cond_as,
 * run_forked or run_options, and skip when the system does not allow the ids or the mount. Others
 * check what happens when an operator has no operand, when a letter is no operator, and when a
 * descriptor number is malformed.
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

struct predicate_case {
    std::string op;
    std::string operand;
    bool expected;
};

// Each case as the whole two-argument expression, and as the last term of a
// conjunction, where the operator must consume exactly its operand.
void expect_cases(const std::vector<predicate_case> &cases) {
    for (const char *locale : both_locales) {
        for (const predicate_case &c : cases) {
            std::vector<std::string> alone = {"cond", c.op, c.operand};
            // Both "x" terms are true, so the conjunction has the value of the tested term. An
            // operator that took one argument too few or too many would shift the "-a" after it
            // and change the outcome.
            std::vector<std::string> as_term = {"cond", "x", "-a", c.op, c.operand, "-a", "x"};
            SCOPED_TRACE(std::string(locale) + shown_args(alone));
            expect_value(run_cond_in(locale, alone), c.expected);
            expect_value(run_cond_in(locale, as_term), c.expected);
        }
    }
}

class UnaryOps : public file_fixture_test {};

} // namespace

TEST_F(UnaryOps, ExistenceFollowsLinks) {
    std::vector<predicate_case> cases;
    // "-a" is also the conjunction. As a term the row becomes x -a -a file -a x, where the second
    // "-a" stands in operand position and so has to be read as the existence test.
    for (const char *op : {"-a", "-e"}) {
        cases.push_back({op, at("file"), true});
        cases.push_back({op, at("empty"), true});
        cases.push_back({op, at("dir"), true});
        cases.push_back({op, at("fifo"), true});
        // Looking up a file's status needs search permission on the directories above it, not
        // permission on the file itself, so mode bits do not hide it.
        cases.push_back({op, at("no_access"), true});
        cases.push_back({op, at("link_file"), true});
        // The link itself is there, but following it leads nowhere, and the target decides.
        cases.push_back({op, at("dangling"), false});
        cases.push_back({op, at("missing"), false});
        // A regular file used as a directory fails with ENOTDIR instead of ENOENT, and this must
        // come out as false too.
        cases.push_back({op, at("file") + "/below", false});
        cases.push_back({op, "", false});
    }
    expect_cases(cases);
}

TEST_F(UnaryOps, FileTypesCompareTheWholeTypeField) {
    // The type is a number in a field of the mode, not a set of flags: a socket is 0140000, which
    // contains the 0100000 of a regular file. Testing that one bit would make "-f" true for the
    // socket, so the rows pair each operator with files of other types. The link rows show that
    // the type of the target counts.
    std::vector<predicate_case> cases = {
        {"-c", "/dev/null", true},       {"-c", at("link_null"), true},
        {"-c", at("file"), false},       {"-c", at("fifo"), false},
        {"-c", at("missing"), false},    {"-b", "/dev/null", false},
        {"-b", at("file"), false},       {"-b", at("dir"), false},
        {"-b", at("missing"), false},    {"-d", at("dir"), true},
        {"-d", at("link_dir"), true},    {"-d", at("sticky_dir"), true},
        {"-d", at("file"), false},       {"-d", at("link_file"), false},
        {"-d", at("dangling"), false},   {"-d", at("missing"), false},
        {"-f", at("file"), true},        {"-f", at("empty"), true},
        {"-f", at("big"), true},         {"-f", at("link_file"), true},
        {"-f", at("hardlink"), true},    {"-f", at("setuid"), true},
        {"-f", at("dir"), false},        {"-f", at("link_dir"), false},
        {"-f", at("fifo"), false},       {"-f", at("socket"), false},
        {"-f", "/dev/null", false},      {"-f", at("dangling"), false},
        {"-f", at("missing"), false},    {"-p", at("fifo"), true},
        {"-p", at("link_fifo"), true},   {"-p", at("file"), false},
        {"-p", at("socket"), false},     {"-p", "/dev/null", false},
        {"-p", at("missing"), false},    {"-S", at("socket"), true},
        {"-S", at("link_socket"), true}, {"-S", at("fifo"), false},
        {"-S", at("file"), false},       {"-S", at("dir"), false},
        {"-S", at("missing"), false},
    };
    expect_cases(cases);
}

TEST_F(UnaryOps, BlockDevice) {
    // Creating a device node takes privileges that a test run may lack; the fixture then leaves
    // the path empty and gives the reason.
    if (fixture_->block_device.empty())
        GTEST_SKIP() << fixture_->no_block_device;
    // A block device is 060000, which contains the 020000 of a character device, so the "-c" row
    // fails if just that bit is tested.
    expect_cases({
        {"-b", fixture_->block_device, true},
        {"-b", at("link_block"), true},
        {"-c", fixture_->block_device, false},
        {"-f", fixture_->block_device, false},
        {"-e", fixture_->block_device, true},
    });
}

TEST_F(UnaryOps, SymbolicLinksAreNotFollowed) {
    std::vector<predicate_case> cases;
    // Both spellings must behave alike. The dangling link is true here, though "-e" is false for
    // it, because the link itself is examined. A hard link is a second name for the same file and
    // therefore no symbolic link.
    for (const char *op : {"-h", "-L"}) {
        cases.push_back({op, at("link_file"), true});
        cases.push_back({op, at("link_dir"), true});
        cases.push_back({op, at("link_null"), true});
        cases.push_back({op, at("dangling"), true});
        cases.push_back({op, at("file"), false});
        cases.push_back({op, at("dir"), false});
        cases.push_back({op, at("hardlink"), false});
        cases.push_back({op, at("missing"), false});
    }
    expect_cases(cases);
}

TEST_F(UnaryOps, PermissionBitsWhateverTheFileType) {
    // The set-user-ID, set-group-ID and sticky bits are separate flags, so the setuid and setgid
    // files are also tried with each other's operator. The directories show that the file type
    // plays no part, and a missing file is false, not an error.
    expect_cases({
        {"-u", at("setuid"), true},
        {"-u", at("setuid_dir"), true},
        {"-u", at("setgid"), false},
        {"-u", at("file"), false},
        {"-u", at("missing"), false},
        {"-g", at("setgid"), true},
        {"-g", at("setgid_dir"), true},
        {"-g", at("setuid"), false},
        {"-g", at("file"), false},
        {"-g", at("missing"), false},
        {"-k", at("sticky"), true},
        {"-k", at("sticky_dir"), true},
        {"-k", at("dir"), false},
        {"-k", at("file"), false},
        {"-k", at("missing"), false},
    });
}

TEST_F(UnaryOps, SizeIsCheckedInFull64Bits) {
    // The link to the empty file tells whether links are followed: a link's own size is the length
    // of its target path, which is not zero, so examining the link itself would give true.
    expect_cases({
        {"-s", at("file"), true},
        {"-s", at("link_file"), true},
        // 2^32 bytes: the low 32 bits of the size are all zero.
        {"-s", at("big"), true},
        {"-s", at("empty"), false},
        {"-s", at("link_empty"), false},
        {"-s", at("missing"), false},
        {"-s", at("dangling"), false},
    });
}

TEST_F(UnaryOps, StringTestsLookAtTheOperandOnly) {
    // The operands "-n" and "-z" look like operators but must be taken as plain text. The missing
    // path is true for "-n" because its string is not empty; whether such a file exists does not
    // matter.
    expect_cases({
        {"-n", "x", true},
        {"-n", " ", true},
        {"-n", "", false},
        {"-n", "-n", true},
        {"-n", at("missing"), true},
        {"-z", "", true},
        {"-z", "x", false},
        {"-z", " ", false},
        {"-z", "-z", false},
    });
}

TEST_F(UnaryOps, AccessAndOwnershipForTheCurrentUser) {
    // These rows hold for root and for an ordinary user alike, given that the user running the
    // tests owns the fixture's files; the rows that differ are added below.
    std::vector<predicate_case> cases = {
        {"-r", at("file"), true},     {"-r", at("missing"), false}, {"-r", at("dangling"), false},
        {"-w", at("file"), true},     {"-w", at("missing"), false}, {"-x", at("script"), true},
        {"-x", at("dir"), true},      {"-x", at("file"), false},    {"-x", at("missing"), false},
        {"-O", at("file"), true},     {"-O", at("missing"), false}, {"-G", at("file"), true},
        {"-G", at("missing"), false},
    };
    if (geteuid() == 0) {
        // Root reads and writes whatever the mode bits say, but executes only
        // what has an execute bit.
        cases.push_back({"-r", at("no_access"), true});
        cases.push_back({"-w", at("readonly"), true});
        cases.push_back({"-x", at("no_access"), false});
        // Two files tell owner and group apart: the first is foreign to root in both, while the
        // second has root as its owner and differs in the group alone.
        cases.push_back({"-O", at("unprivileged_owned"), false});
        cases.push_back({"-G", at("unprivileged_owned"), false});
        cases.push_back({"-O", at("unprivileged_group"), true});
        cases.push_back({"-G", at("unprivileged_group"), false});
    } else {
        cases.push_back({"-r", at("no_access"), false});
        cases.push_back({"-w", at("readonly"), false});
        // An ordinary user cannot give files away, so the root directory serves as the file that
        // belongs to someone else.
        cases.push_back({"-O", "/", false});
        // A user other than root can still have group 0, for which the expected false would not
        // hold.
        if (getegid() != 0)
            cases.push_back({"-G", "/", false});
    }
    expect_cases(cases);
}

namespace {

std::vector<std::string> unary(const std::string &op, const std::string &operand) {
    return {"cond", op, operand};
}

// Runs the whole list under one identity and matches results to cases by position. An
// identity_unavailable from run_cond_as passes through to the caller, which decides how to go on.
void expect_runs_as(const identity &who, const std::vector<predicate_case> &cases) {
    std::vector<std::vector<std::string>> runs;
    for (const predicate_case &c : cases)
        runs.push_back(unary(c.op, c.operand));
    std::vector<run_result> results = run_cond_as(who, runs);
    // The loop indexes both vectors with the same k, so a shorter result list has to stop here.
    // The assertion leaves this helper, not the test that called it.
    ASSERT_EQ(results.size(), cases.size());
    for (size_t k = 0; k < cases.size(); k++) {
        SCOPED_TRACE(shown_args(runs[k]));
        expect_value(results[k], cases[k].expected);
    }
}

} // namespace

TEST_F(UnaryOps, AccessAndOwnershipUseTheEffectiveIds) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the cases give a child real and effective ids that differ "
                     << "(0 and " << unprivileged_uid << "), and files owned by "
                     << unprivileged_uid << ", which only root can";
    // Used with mixed ids and again, as the fallback, with unprivileged ids throughout. The rows
    // must therefore depend on the effective ids alone, and a change has to hold in both runs.
    const std::vector<predicate_case> as_unprivileged = {
        {"-r", at("file"), true},
        {"-r", at("secret"), false},
        {"-r", at("no_access"), false},
        {"-r", at("unprivileged_owned"), true},
        {"-r", at("unprivileged_group"), true},
        {"-w", at("unprivileged_owned"), true},
        {"-w", at("sticky_dir"), true},
        {"-w", at("file"), false},
        {"-w", at("dir"), false},
        {"-x", at("script"), true},
        {"-x", at("dir"), true},
        {"-x", at("file"), false},
        {"-O", at("unprivileged_owned"), true},
        {"-O", at("file"), false},
        {"-O", at("unprivileged_group"), false},
        {"-G", at("unprivileged_owned"), true},
        {"-G", at("unprivileged_group"), true},
        {"-G", at("file"), false},
    };
    // An identity lists real uid, effective uid, real gid, effective gid and the supplementary
    // groups. The first one that is unavailable abandons the remaining runs, and the fallback
    // repeats just the as_unprivileged rows.
    try {
        // Real root, effective unprivileged: what root could do does not count.
        expect_runs_as({0, unprivileged_uid, 0, unprivileged_gid, {unprivileged_gid}},
                       as_unprivileged);
        // Real unprivileged, effective root.
        expect_runs_as({unprivileged_uid, 0, unprivileged_gid, 0, {0}},
                       {
                           {"-r", at("secret"), true},
                           {"-r", at("no_access"), true},
                           {"-w", at("readonly"), true},
                           {"-x", at("script"), true},
                           {"-x", at("file"), false},
                           {"-O", at("file"), true},
                           {"-O", at("unprivileged_owned"), false},
                           {"-G", at("file"), true},
                           {"-G", at("unprivileged_group"), false},
                       });
        // A supplementary group is not the effective group.
        expect_runs_as({0, unprivileged_uid, 0, unprivileged_gid, {0, unprivileged_gid}},
                       {
                           {"-G", at("file"), false},
                           {"-G", at("unprivileged_group"), true},
                       });
        // But it grants the group's permission bits, as the effective group does.
        expect_runs_as({unprivileged_uid, unprivileged_uid, 0, 0, {0, unprivileged_gid}},
                       {
                           {"-G", at("unprivileged_group"), false},
                           {"-r", at("unprivileged_group"), true},
                           {"-w", at("unprivileged_group"), false},
                       });
        // The counterpart of the run before it: with the supplementary group taken away the same
        // file is no longer readable, which shows that the group had granted the access there.
        expect_runs_as({unprivileged_uid, unprivileged_uid, 0, 0, {0}},
                       {
                           {"-r", at("unprivileged_group"), false},
                       });
    } catch (const identity_unavailable &mixed) {
        // Where real and effective ids cannot differ, the effective ids that
        // decide can still be those of the unprivileged account.
        try {
            // Real and effective ids agree here, so this can work where the mixed identities
            // cannot. If it is unavailable too, the test skips with that second reason.
            expect_runs_as({unprivileged_uid,
                            unprivileged_uid,
                            unprivileged_gid,
                            unprivileged_gid,
                            {unprivileged_gid}},
                           as_unprivileged);
        } catch (const identity_unavailable &whole) {
            GTEST_SKIP() << whole.what();
        }
        // Reached after the fallback has run. Reporting a skip keeps it visible that the mixed ids
        // were not tried.
        GTEST_SKIP() << mixed.what() << " when real and effective ids differ; checked with all "
                     << "ids unprivileged instead";
    }
}

namespace {

// In the forked child: a mount namespace of its own, in which directory holds
// a writable file and an executable one on a file system mounted read-only.
bool mount_read_only_files(const char *directory) {
    // The order matters: the namespace is separated first, then its mounts are made private
    // recursively, because a new namespace can inherit shared propagation. Without the second step
    // the tmpfs could also appear in the parent's namespace.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", directory, "tmpfs", 0, "size=64k,mode=0755") != 0)
        return false;
    // Both modes grant write permission to owner, group and others, so a false "-w" can come from
    // the mount alone.
    for (const auto &[name, mode] : {std::pair{"/file", 0666}, std::pair{"/script", 0777}}) {
        int fd =
            open((std::string(directory) + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
        // The umask may have removed bits at creation, so fchmod sets the full mode. The
        // descriptor must be closed before the remount below, which fails with EBUSY while a file
        // is open for writing.
        if (fd < 0 || fchmod(fd, static_cast<mode_t>(mode)) != 0 || close(fd) != 0)
            return false;
    }
    // Comes last, since the files could not be created once the file system is read-only.
    return mount(nullptr, directory, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

} // namespace

// Nothing on a read-only file system is writable, whatever its mode bits
// say, also for root; reading and executing are as usual.
TEST(UnaryOpsReadOnlyFileSystem, NothingIsWritable) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    char name[] = "/tmp/cond-read-only-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string directory = name;
    // The two files exist just inside the child's mount; in this process the directory stays
    // empty.
    const predicate_case cases[] = {
        {"-e", directory + "/file", true},  {"-r", directory + "/file", true},
        {"-w", directory + "/file", false}, {"-w", directory + "/script", false},
        {"-w", directory, false},           {"-x", directory + "/script", true},
    };
    // GTEST_SKIP returns from the test at once, so the reason is kept here until the directory has
    // been removed.
    std::string unavailable;
    for (const predicate_case &c : cases) {
        std::vector<std::string> argv = {"cond", c.op, c.operand};
        SCOPED_TRACE(shown_args(argv));
        try {
            // The mount is made anew for each case, by the callback in the forked child, and is
            // gone when that child's namespace ends.
            forked_run run =
                run_forked(cond_path(), argv, {"LC_ALL=C", "PATH=/usr/bin:/bin"},
                           [&directory] { return mount_read_only_files(directory.c_str()); });
            expect_value(run.result, c.expected);
        } catch (const child_preparation_failed &why) {
            unavailable = why.what();
            break;
        }
    }
    std::error_code ignored;
    // The tmpfs was mounted in the children's namespaces, so what is left to remove here is the
    // plain directory.
    std::filesystem::remove_all(directory, ignored);
    if (!unavailable.empty())
        GTEST_SKIP() << "no read-only mount in a namespace of its own here: " << unavailable;
}

TEST_F(UnaryOps, OperatorInLastPlaceHasNoOperand) {
    // The letters of the unary operators that the tests in this file exercise. "N" and "o" are
    // left out because they have no predicate; LettersWithoutPredicateConsumeNothing covers them.
    const char letters[] = "GLOSabcdefghknprstuwxz";
    for (const char *locale : both_locales) {
        for (const char *letter = letters; *letter != '\0'; letter++) {
            std::string op = std::string("-") + *letter;
            SCOPED_TRACE(std::string(locale) + " " + op);
            // The left side does not settle the result in either form: "x" is true before "-a",
            // and "! x" is false before "-o". The value of the operator would be needed, and its
            // missing operand must be reported.
            expect_failure(run_cond_in(locale, {"cond", "x", "-a", op}),
                           "missing argument after `" + op + "'");
            expect_failure(run_cond_in(locale, {"cond", "!", "x", "-o", op}),
                           "missing argument after `" + op + "'");
        }
        // The same error has to come up after a chain of more than one conjunction.
        expect_failure(run_cond_in(locale, {"cond", "a", "-a", "b", "-a", "-f"}),
                       "missing argument after `-f'");
    }
}

TEST_F(UnaryOps, LettersWithoutPredicateConsumeNothing) {
    struct row {
        std::vector<std::string> argv;
        int status;
        std::string err;
    };
    // A letter without a predicate is an ordinary string, so what follows it is left over, and the
    // message names the letter, not the leftover. In the last two rows the first "-o" is a false
    // operand: (x and false) or "" is false, status 1, while (x and not false) or "" is true,
    // status 0.
    const std::vector<row> table = {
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
    for (const char *locale : both_locales) {
        for (const row &r : table) {
            SCOPED_TRACE(std::string(locale) + shown_args(r.argv));
            run_result result = run_cond_in(locale, r.argv);
            EXPECT_EQ(result.status, r.status);
            EXPECT_EQ(result.err, r.err);
            EXPECT_EQ(result.out, "");
        }
    }
}

namespace {

// A descriptor of the test process moved out of the way of the numbers that
// the cases hand to the child.
class high_descriptor {
  public:
    // Takes ownership of fd and replaces it with a copy numbered 100 or higher, so the original
    // number is free for a row to use. Close-on-exec keeps the copy itself out of programs that
    // are run. If copying fails, get() returns -1 and the destructor closes nothing.
    explicit high_descriptor(int fd) : fd_(fcntl(fd, F_DUPFD_CLOEXEC, 100)) {
        close(fd);
    }
    ~high_descriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    // A copied object would close the same number a second time, perhaps after it had been reused.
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
    // Kept open until the test ends: once the master side is closed the terminal is hung up, and
    // the slave no longer answers as a terminal.
    high_descriptor master(master_fd);
    high_descriptor terminal(slave_fd);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    high_descriptor pipe_read(pipe_fds[0]);
    high_descriptor pipe_write(pipe_fds[1]);
    // A failed copy would leave -1 here and make the rows meaningless, so the test stops first.
    ASSERT_GE(terminal.get(), 0);
    ASSERT_GE(pipe_write.get(), 0);

    // A number that is no descriptor in this process is none in the child.
    const int closed = 1000;
    ASSERT_EQ(fcntl(closed, F_GETFD), -1);

    // Each pair gives the number that the child sees, then the descriptor of this process that is
    // placed there.
    struct row {
        std::string operand;
        std::vector<std::pair<int, int>> descriptors;
        bool expected;
    };
    int tty = terminal.get();
    int not_tty = pipe_write.get();
    // Signs, leading zeros and surrounding blanks do not change the number: "+3" asks about 3 and
    // "-0" about 0. A valid integer that can be no descriptor is false, not an error. 2147483647
    // is the largest int and 2147483648 the first value beyond it; 9223372036854775808 is 2^63,
    // one more than a signed 64-bit number holds. Terminals are placed on low descriptors in those
    // rows, so a clamped or wrapped value could be noticed.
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
            options.locale = locale;
            options.inherited_descriptors = r.descriptors;
            expect_value(run_cond({"cond", "-t", r.operand}, options), r.expected);
            // The empty string after "-o" is false and the leading "x" is true, so the whole
            // expression has the value of the "-t" term.
            expect_value(run_cond({"cond", "x", "-a", "-t", r.operand, "-o", ""}, options),
                         r.expected);
        }
    }
}

TEST(TerminalTest, MalformedDescriptorIsAnInvalidInteger) {
    for (const char *locale : both_locales) {
        bool utf_8 = std::string(locale) == "C.UTF-8";
        // Unlike the numbers out of range in the test above, which are merely false, these
        // operands must stop the program with a message.
        for (const invalid_integer &row : invalid_integers()) {
            SCOPED_TRACE(std::string(locale) + " [" + visible(row.operand) + "]");
            // The quoted operand depends on the locale, because a character that is printable in
            // C.UTF-8 consists of bytes that the C locale shows as escapes.
            std::string message =
                "invalid integer " + (utf_8 ? row.quoted_in_utf_8 : row.quoted_in_c);
            expect_failure(run_cond_in(locale, {"cond", "-t", row.operand}), message);
            // As a term of a conjunction the operand must give the same message as it does alone.
            expect_failure(run_cond_in(locale, {"cond", "x", "-a", "-t", row.operand}), message);
        }
    }
}
