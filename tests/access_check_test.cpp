// The access check of -r, -w and -x: the replacement for C libraries without
// faccessat's AT_EACCESS (support/effective_access), compiled into this binary
// in every build, gives the answer that the C library's faccessat gives, for
// the same files and the same ids; and the program refuses to execute from a
// file system mounted without execution, in every build.
#include "fixture.h"
#include "harness.h"
#include "shared_helpers.h"
#include "support/effective_access.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// An entry of the scratch directory: its name, type, mode bits, and whether
// it belongs to the unprivileged account (owner and group), to root with the
// unprivileged group, or to root alone. Only root can give a file away; for
// anyone else every entry is the user's own.
enum class owner { unprivileged, unprivileged_group, root };

struct entry {
    const char *name;
    mode_t type;
    mode_t mode;
    owner belongs_to;
};

// Each where one rule of the check decides: the owner's bits for the owner
// even when the group's and the others' give more; the group's for a member
// (effective or supplementary) even when the others' give more; root and the
// execute bits of files and directories; FIFOs and devices.
const entry access_entries[] = {
    {"owner_none", S_IFREG, 0077, owner::unprivileged},
    {"owner_read", S_IFREG, 0477, owner::unprivileged},
    {"owner_all", S_IFREG, 0700, owner::unprivileged},
    {"group_none", S_IFREG, 0707, owner::unprivileged_group},
    {"group_all", S_IFREG, 0070, owner::unprivileged_group},
    {"group_read", S_IFREG, 0047, owner::unprivileged_group},
    {"others_only", S_IFREG, 0007, owner::root},
    {"root_group_rw", S_IFREG, 0060, owner::root},
    {"no_bits", S_IFREG, 0000, owner::root},
    {"rw_everyone", S_IFREG, 0666, owner::root},
    {"x_others", S_IFREG, 0001, owner::root},
    {"x_group", S_IFREG, 0010, owner::root},
    {"x_owner", S_IFREG, 0100, owner::root},
    {"dir_none", S_IFDIR, 0000, owner::root},
    {"dir_owner", S_IFDIR, 0700, owner::unprivileged},
    {"dir_search", S_IFDIR, 0711, owner::root},
    {"dir_read", S_IFDIR, 0744, owner::root},
    {"fifo", S_IFIFO, 0666, owner::root},
    {"fifo_x", S_IFIFO, 0777, owner::root},
};

const int access_modes[] = {R_OK, W_OK, X_OK, R_OK | W_OK | X_OK};

std::string mode_name(int mode) {
    std::string name;
    for (auto [bit, letter] : {std::pair{R_OK, 'r'}, std::pair{W_OK, 'w'}, std::pair{X_OK, 'x'}})
        if ((mode & bit) != 0)
            name += letter;
    return name;
}

bool make_entry(const std::string &path, const entry &e, bool as_root) {
    int made;
    switch (e.type) {
    case S_IFDIR:
        made = mkdir(path.c_str(), 0700);
        break;
    case S_IFIFO:
        made = mkfifo(path.c_str(), 0600);
        break;
    case S_IFCHR:
        made = mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)); // as /dev/null
        break;
    default: {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        made = fd < 0 ? -1 : close(fd);
    }
    }
    if (made != 0)
        return false;
    if (as_root) {
        uid_t uid = e.belongs_to == owner::unprivileged ? unprivileged_uid : 0;
        gid_t gid = e.belongs_to == owner::root ? 0 : unprivileged_gid;
        if (chown(path.c_str(), uid, gid) != 0)
            return false;
    }
    return chmod(path.c_str(), e.mode) == 0;
}

// The answers for one identity, one byte per path and mode: bit 0 set when
// faccessat grants the access, bit 1 when the replacement does; or why the
// child could not give them.
struct answers {
    std::string bytes;
    std::string unavailable;
};

// In a forked child: prepare (as the test process is), then take on the
// identity when one is given, then ask both checks about every path in every
// mode.
answers ask_both(const std::vector<std::string> &paths, const std::optional<identity> &who,
                 const std::function<std::string()> &prepare = nullptr) {
    run_result child = run_in_child([&] {
        std::string reply;
        std::string trouble = prepare ? prepare() : "";
        if (trouble.empty() && who &&
            (setgroups(who->groups.size(), who->groups.data()) != 0 ||
             setresgid(who->real_gid, who->effective_gid, who->effective_gid) != 0 ||
             setresuid(who->real_uid, who->effective_uid, who->effective_uid) != 0))
            trouble = std::string("the child could not take the ids: ") + std::strerror(errno);
        if (trouble.empty()) {
            reply = "+";
            for (const std::string &path : paths) {
                for (int mode : access_modes) {
                    int by_library = faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
                    int by_replacement = effective_access(path.c_str(), mode) == 0;
                    reply += static_cast<char>('0' + by_library + 2 * by_replacement);
                }
            }
        } else {
            reply = "-" + trouble;
        }
        bool written = write(1, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
        _exit(written ? 0 : 1);
    });
    const std::string &reply = child.out;
    if (child.status != 0 || reply.empty())
        return {"", "the child ended without answers"};
    if (reply[0] == '-')
        return {"", reply.substr(1)};
    return {reply.substr(1), ""};
}

std::string described(const std::optional<identity> &who) {
    if (!who)
        return "the test's own ids";
    // Appended piece by piece: GCC 12's restrict check at -O3 misreads a
    // chain of concatenations.
    std::string text = "uid ";
    text.append(std::to_string(who->real_uid)).append("/");
    text.append(std::to_string(who->effective_uid)).append(", gid ");
    text.append(std::to_string(who->real_gid)).append("/");
    text.append(std::to_string(who->effective_gid)).append(", groups");
    for (gid_t group : who->groups)
        text.append(" ").append(std::to_string(group));
    return text;
}

// Both checks agree on every path in every mode; returns how many answers
// were true, so that a caller can tell that the cases reach both answers.
int expect_same_answers(const std::vector<std::string> &paths, const std::optional<identity> &who,
                        const answers &got) {
    int granted = 0;
    size_t k = 0;
    for (const std::string &path : paths) {
        for (int mode : access_modes) {
            int answer = got.bytes.at(k++) - '0';
            bool by_library = (answer & 1) != 0;
            bool by_replacement = (answer & 2) != 0;
            granted += by_library;
            EXPECT_EQ(by_replacement, by_library)
                << described(who) << ": " << mode_name(mode) << " of " << path
                << ": the replacement says " << (by_replacement ? "yes" : "no")
                << ", faccessat says " << (by_library ? "yes" : "no");
        }
    }
    return granted;
}

class scratch_directory {
  public:
    scratch_directory() {
        char name[] = "/tmp/cond-access-XXXXXX";
        if (mkdtemp(name) != nullptr && chmod(name, 0755) == 0)
            path_ = name;
    }
    ~scratch_directory() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;
    const std::string &path() const {
        return path_;
    }

  private:
    std::string path_;
};

} // namespace

TEST(AccessCheck, ReplacementAnswersAsFaccessat) {
    scratch_directory scratch;
    ASSERT_FALSE(scratch.path().empty()) << "no scratch directory";
    const bool as_root = geteuid() == 0;
    std::vector<std::string> paths;
    for (const entry &e : access_entries) {
        std::string path = scratch.path() + "/" + e.name;
        ASSERT_TRUE(make_entry(path, e, as_root)) << path << ": " << std::strerror(errno);
        paths.push_back(path);
    }
    // Beside them: a link, which both follow; names that do not resolve; a
    // file inside a directory that only root may search; a device.
    ASSERT_EQ(symlink((scratch.path() + "/owner_read").c_str(),
                      (scratch.path() + "/link_to_owner_read").c_str()),
              0);
    ASSERT_EQ(
        symlink((scratch.path() + "/missing").c_str(), (scratch.path() + "/dangling").c_str()), 0);
    ASSERT_EQ(mkdir((scratch.path() + "/private").c_str(), 0700), 0);
    write_file(scratch.path() + "/private/inner", "data\n", 0666);
    for (const char *name : {"link_to_owner_read", "dangling", "missing", "private/inner"})
        paths.push_back(scratch.path() + "/" + name);
    paths.push_back("/dev/null");
    paths.push_back("");

    std::vector<std::optional<identity>> identities = {std::nullopt};
    if (as_root) {
        identities.push_back(identity{unprivileged_uid,
                                      unprivileged_uid,
                                      unprivileged_gid,
                                      unprivileged_gid,
                                      {unprivileged_gid}});
        // Group 0 only as a supplementary group, the unprivileged one not at all.
        identities.push_back(
            identity{unprivileged_uid, unprivileged_uid, unprivileged_gid, unprivileged_gid, {0}});
        identities.push_back(
            identity{unprivileged_uid, unprivileged_uid, 0, 0, {0, unprivileged_gid}});
        // The effective ids decide, not the real ones.
        identities.push_back(
            identity{0, unprivileged_uid, 0, unprivileged_gid, {unprivileged_gid}});
        identities.push_back(identity{unprivileged_uid, 0, unprivileged_gid, 0, {0}});
    }
    std::string unavailable;
    for (const std::optional<identity> &who : identities) {
        answers got = ask_both(paths, who);
        if (!got.unavailable.empty()) {
            unavailable += described(who) + ": " + got.unavailable + "; ";
            continue;
        }
        int granted = expect_same_answers(paths, who, got);
        EXPECT_GT(granted, 0) << described(who) << ": no access granted at all";
        EXPECT_LT(granted, static_cast<int>(paths.size() * std::size(access_modes)))
            << described(who) << ": every access granted";
    }
    // Without root the comparison is made for this user's own files and ids
    // alone: other owners and ids need root.
    if (!unavailable.empty())
        GTEST_SKIP() << "some identities were not compared: " << unavailable;
}

namespace {

// The entries of each of the two mounts.
const entry mounted_entries[] = {
    {"file", S_IFREG, 0666, owner::unprivileged}, {"script", S_IFREG, 0777, owner::unprivileged},
    {"dir", S_IFDIR, 0777, owner::unprivileged},  {"fifo", S_IFIFO, 0777, owner::unprivileged},
    {"null", S_IFCHR, 0777, owner::unprivileged},
};

// In the forked child: a mount namespace of its own, with a tmpfs mounted
// read-only at directory/read_only and one mounted without execution at
// directory/no_exec, each holding mounted_entries. An empty result, or why not.
std::string mount_both(const std::string &directory) {
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    for (auto [name, flags] :
         {std::pair{"/read_only", MS_RDONLY}, std::pair{"/no_exec", MS_NOEXEC}}) {
        std::string top = directory + name;
        if (mount("tmpfs", top.c_str(), "tmpfs", flags & MS_NOEXEC, "size=64k,mode=0755") != 0)
            return "mounting a tmpfs at " + top + ": " + std::strerror(errno);
        for (const entry &e : mounted_entries)
            if (!make_entry(top + "/" + e.name, e, true))
                return "making " + top + "/" + e.name + ": " + std::strerror(errno);
        if ((flags & MS_RDONLY) != 0 &&
            mount(nullptr, top.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return "remounting " + top + " read-only: " + std::strerror(errno);
    }
    return "";
}

} // namespace

// A read-only file system refuses writes except to devices, FIFOs and
// sockets; one mounted without execution refuses to execute regular files
// but lets directories be searched; both to root too.
TEST(AccessCheck, ReplacementAnswersAsFaccessatOnRestrictedMounts) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system in a namespace of its own needs root";
    scratch_directory scratch;
    ASSERT_FALSE(scratch.path().empty()) << "no scratch directory";
    std::vector<std::string> paths;
    for (const char *top : {"read_only", "no_exec"}) {
        ASSERT_EQ(mkdir((scratch.path() + "/" + top).c_str(), 0755), 0);
        for (const entry &e : mounted_entries)
            paths.push_back(scratch.path() + "/" + top + "/" + e.name);
    }
    const std::optional<identity> identities[] = {
        std::nullopt,
        identity{unprivileged_uid,
                 unprivileged_uid,
                 unprivileged_gid,
                 unprivileged_gid,
                 {unprivileged_gid}},
    };
    for (const std::optional<identity> &who : identities) {
        answers got = ask_both(paths, who, [&scratch] { return mount_both(scratch.path()); });
        if (!got.unavailable.empty())
            GTEST_SKIP() << "no restricted mounts here (" << described(who)
                         << "): " << got.unavailable;
        expect_same_answers(paths, who, got);
    }
}

// The program itself, in every build: -x is false for a regular file on a
// file system mounted without execution, to root and to anyone else, while
// its directory stays searchable and the file readable.
TEST(AccessCheck, NothingExecutesFromANoexecMount) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system in a namespace of its own needs root";
    scratch_directory scratch;
    ASSERT_FALSE(scratch.path().empty()) << "no scratch directory";
    for (const char *name : {"/read_only", "/no_exec"})
        ASSERT_EQ(mkdir((scratch.path() + name).c_str(), 0755), 0);
    const std::string top = scratch.path() + "/no_exec";
    struct program_case {
        const char *op;
        const char *name;
        bool expected;
    };
    const program_case cases[] = {
        {"-x", "/script", false}, {"-x", "/dir", true}, {"-r", "/script", true},
        {"-f", "/script", true},  {"-x", "", true},
    };
    for (bool unprivileged : {false, true}) {
        for (const program_case &c : cases) {
            std::vector<std::string> argv = {"cond", c.op, top + c.name};
            SCOPED_TRACE((unprivileged ? "as uid 65534:" : "as root:") + shown_args(argv));
            auto prepare = [&scratch, unprivileged] {
                if (!mount_both(scratch.path()).empty())
                    return false;
                gid_t group = unprivileged_gid;
                return !unprivileged ||
                       (setgroups(1, &group) == 0 &&
                        setresgid(unprivileged_gid, unprivileged_gid, unprivileged_gid) == 0 &&
                        setresuid(unprivileged_uid, unprivileged_uid, unprivileged_uid) == 0);
            };
            try {
                expect_value(run_cond(argv, environment_in("C"),
                                      {.copy_for_anyone = true, .prepare = prepare}),
                             c.expected);
            } catch (const child_preparation_failed &why) {
                GTEST_SKIP() << "no mount without execution in a namespace of its own here: "
                             << why.what();
            }
        }
    }
}
