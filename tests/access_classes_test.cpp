// "-r", "-w" and "-x" take the bits of the first class that the effective
// user falls in, owner, then group, then others, even when a later class
// would grant more; and root may search any directory and execute a file
// with any execute bit, but no file without one.
#include "fixture.h"
#include "harness.h"
#include "shared_helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct access_case {
    std::string op;
    std::string name; // an entry of the directory
    bool expected;
};

// A directory of entries with the modes the cases need, removed at the end.
class mode_directory {
  public:
    mode_directory() {
        char name[] = "/tmp/cond-access-XXXXXX";
        if (mkdtemp(name) == nullptr || chmod(name, 0755) != 0)
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        root_ = name;
    }
    ~mode_directory() {
        // A directory of mode 000 is emptied as root, or by its owner after
        // a chmod.
        for (const auto &entry : std::filesystem::directory_iterator(root_))
            chmod(entry.path().c_str(), 0700);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    mode_directory(const mode_directory &) = delete;
    mode_directory &operator=(const mode_directory &) = delete;

    std::string file(const std::string &name, mode_t mode) const {
        std::string path = at(name);
        write_file(path, "#!/bin/sh\n", mode);
        return path;
    }
    std::string directory(const std::string &name, mode_t mode) const {
        std::string path = at(name);
        if (mkdir(path.c_str(), 0700) != 0 || chmod(path.c_str(), mode) != 0)
            throw std::runtime_error("mkdir " + path + ": " + std::strerror(errno));
        return path;
    }
    // Gives the entry to the unprivileged account (owner, group or both).
    void give(const std::string &name, uid_t owner, gid_t group) const {
        if (chown(at(name).c_str(), owner, group) != 0)
            throw std::runtime_error("chown " + at(name) + ": " + std::strerror(errno));
    }
    std::string at(const std::string &name) const {
        return root_ + "/" + name;
    }

  private:
    std::string root_;
};

std::vector<std::string> unary(const std::string &op, const std::string &path) {
    return {"cond", op, path};
}

void expect_each(const std::vector<access_case> &cases, const std::vector<run_result> &results,
                 const mode_directory &dir) {
    ASSERT_EQ(results.size(), cases.size());
    for (size_t k = 0; k < cases.size(); k++) {
        SCOPED_TRACE(shown_args(unary(cases[k].op, dir.at(cases[k].name))));
        expect_value(results[k], cases[k].expected);
    }
}

// What the owner of "owner_none" (0077) and "owner_none_dir" (0077) gets:
// nothing, though the group and the others may do everything; the file
// exists all the same. "group_none" (0707) has the tester's group and
// another owner: the group's bits, none, count, not the others'.
std::vector<access_case> owner_class_cases(bool with_group_row) {
    std::vector<access_case> cases = {
        {"-e", "owner_none", true},      {"-r", "owner_none", false},
        {"-w", "owner_none", false},     {"-x", "owner_none", false},
        {"-d", "owner_none_dir", true},  {"-r", "owner_none_dir", false},
        {"-w", "owner_none_dir", false}, {"-x", "owner_none_dir", false},
    };
    if (with_group_row) {
        cases.push_back({"-r", "group_none", false});
        cases.push_back({"-w", "group_none", false});
        cases.push_back({"-x", "group_none", false});
        cases.push_back({"-r", "others_all", true});
        cases.push_back({"-x", "others_all", true});
    }
    return cases;
}

} // namespace

TEST(AccessClasses, TheOwnersBitsCountEvenWhenOthersGetMore) {
    mode_directory dir;
    dir.file("owner_none", 0077);
    dir.directory("owner_none_dir", 0077);
    if (geteuid() != 0) {
        // The tester owns the entries: its own runs show it.
        std::vector<access_case> cases = owner_class_cases(false);
        std::vector<run_result> results;
        for (const access_case &c : cases)
            results.push_back(run_cond(unary(c.op, dir.at(c.name))));
        expect_each(cases, results, dir);
        return;
    }
    // Root is not bound by the bits: the entries go to the unprivileged
    // account, which runs the cases. "group_none" belongs to root and the
    // unprivileged group; "others_all" (0007) to root alone.
    dir.give("owner_none", unprivileged_uid, unprivileged_gid);
    dir.give("owner_none_dir", unprivileged_uid, unprivileged_gid);
    dir.file("group_none", 0707);
    dir.give("group_none", 0, unprivileged_gid);
    dir.file("others_all", 0007);
    dir.give("others_all", 0, 0);
    std::vector<access_case> cases = owner_class_cases(true);
    std::vector<std::vector<std::string>> runs;
    for (const access_case &c : cases)
        runs.push_back(unary(c.op, dir.at(c.name)));
    try {
        expect_each(cases,
                    run_cond_as({unprivileged_uid,
                                 unprivileged_uid,
                                 unprivileged_gid,
                                 unprivileged_gid,
                                 {unprivileged_gid}},
                                runs),
                    dir);
    } catch (const identity_unavailable &why) {
        GTEST_SKIP() << why.what();
    }
}

TEST(AccessClasses, RootSearchesEveryDirectoryAndExecutesWhatHasAnExecuteBit) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the cases are what the superuser may do, and this test runs "
                     << "as user " << geteuid();
    mode_directory dir;
    dir.directory("closed_dir", 0000);
    dir.file("others_execute", 0001);
    dir.file("group_execute", 0010);
    dir.file("owner_execute", 0100);
    dir.file("read_write", 0600);
    dir.file("nothing", 0000);
    const std::vector<access_case> cases = {
        {"-x", "closed_dir", true},     {"-r", "closed_dir", true},
        {"-w", "closed_dir", true},     {"-x", "others_execute", true},
        {"-x", "group_execute", true},  {"-x", "owner_execute", true},
        {"-r", "others_execute", true}, {"-w", "others_execute", true},
        {"-x", "read_write", false},    {"-x", "nothing", false},
        {"-r", "nothing", true},
    };
    std::vector<run_result> results;
    for (const access_case &c : cases)
        results.push_back(run_cond(unary(c.op, dir.at(c.name))));
    expect_each(cases, results, dir);
}
