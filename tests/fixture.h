// Real files of every kind that the file operators tell apart, in a temporary
// directory, and a way to run the program under another user and group.
#ifndef COND_TESTS_FIXTURE_H
#define COND_TESTS_FIXTURE_H

#include "harness.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

// The unprivileged account that privilege-dropping tests switch to.
inline constexpr uid_t unprivileged_uid = 65534;
inline constexpr gid_t unprivileged_gid = 65534;

// Entries of the directory, by name:
//   file (5 bytes, 0644), empty (0644), dir (0755), script (0755), readonly (0444),
//   secret (0600), no_access (0000), fifo, socket, big (2^32 bytes, sparse),
//   setuid, setgid, sticky (files 04755, 02755, 01644),
//   setuid_dir, setgid_dir, sticky_dir (directories 04755, 02755, 01777),
//   hardlink (to file), copy (same bytes as file, another inode),
//   link_file, link_empty, link_dir, link_fifo, link_socket, link_null (to /dev/null),
//   link_block (to the block device, when there is one), dangling (to a missing name),
//   old and new (mtimes 5 s apart), same_a and same_b (one second, differing nanoseconds),
//   unprivileged_owned (0600, owner and group 65534; root only),
//   unprivileged_group (0640, group 65534; root only).
// "missing" is never created.
struct file_fixture {
    std::string root;            // absolute path of the directory, mode 0755
    std::string block_device;    // a block special file, or empty
    std::string no_block_device; // why block_device is empty
    bool has_unprivileged_entries = false;

    std::string path(const std::string &name) const;
};

// Creates the directory and everything in it; a failure is a fatal test failure.
file_fixture make_file_fixture();
void remove_file_fixture(const file_fixture &fixture);

// A test suite that shares one file_fixture among its tests.
class file_fixture_test : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        fixture_ = new file_fixture(make_file_fixture());
    }

    static void TearDownTestSuite() {
        if (fixture_ != nullptr)
            remove_file_fixture(*fixture_);
        delete fixture_;
        fixture_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(fixture_, nullptr) << "the file fixture could not be made";
    }

    static std::string at(const std::string &name) {
        return fixture_->path(name);
    }

    static inline file_fixture *fixture_ = nullptr;
};

// Ids for a child process. The real ids are kept apart from the effective ones
// so that a test can show which of the two an operator uses.
struct identity {
    uid_t real_uid;
    uid_t effective_uid;
    gid_t real_gid;
    gid_t effective_gid;
    std::vector<gid_t> groups; // supplementary groups
};

// Thrown by run_cond_as when the child cannot take on the identity or cannot
// execute the program under it: a reason to skip, not a failure.
struct identity_unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs each argument vector through run_cond, in the C locale, in a forked
// child that first takes on the identity (groups, then group ids, then user
// ids). Needs root. The results come back in order.
std::vector<run_result> run_cond_as(const identity &who,
                                    const std::vector<std::vector<std::string>> &runs);

#endif
