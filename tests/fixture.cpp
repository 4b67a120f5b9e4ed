/*
 * Builds a directory tree of files, links, special nodes and timestamps for tests to examine, and
 * runs the program under another identity. make_file_fixture fills a new directory under /tmp,
 * throwing when a required step fails, and remove_file_fixture deletes it by the root path kept in
 * the fixture. run_cond_as has a child take the ids, run each argument vector and write the
 * results as bytes to its standard output; the parent reads them back in the same order. The
 * child's exit status tells an identity that cannot be had from a run that failed.
 */
#include "fixture.h"
#include "shared_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

// Reads errno, so the call tested by the condition must be the last one that failed.
void require(bool ok, const std::string &what) {
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

void make_directory(const std::string &path, mode_t mode) {
    // The umask can clear bits of mkdir's mode, so chmod sets the exact mode afterwards, the
    // setuid, setgid and sticky bits included.
    require(mkdir(path.c_str(), 0700) == 0, "mkdir " + path);
    require(chmod(path.c_str(), mode) == 0, "chmod " + path);
}

void make_symlink(const std::string &target, const std::string &path) {
    require(symlink(target.c_str(), path.c_str()) == 0, "symlink " + path);
}

void set_mtime(const std::string &path, time_t seconds, long nanoseconds) {
    // The first entry is the access time, the second the modification time; both get the same
    // value.
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    require(utimensat(AT_FDCWD, path.c_str(), times, 0) == 0, "utimensat " + path);
}

void make_socket(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating null byte must fit too: a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(fd >= 0, "socket");
    bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    // Closing the descriptor leaves the socket's node in the file system, and doing so before the
    // check keeps a failed bind from leaking it.
    close(fd);
    require(bound, "bind " + path);
}

void make_sparse_file(const std::string &path, off_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    require(fd >= 0, "create " + path);
    bool sized = ftruncate(fd, size) == 0;
    close(fd);
    require(sized, "ftruncate " + path);
}

// Looks at the direct entries of /dev alone and returns the first block device, or an empty
// string. With lstat, a symbolic link to a device does not count.
std::string find_block_device_in_dev() {
    DIR *dev = opendir("/dev");
    if (dev == nullptr)
        return "";
    std::string found;
    while (dirent *entry = readdir(dev)) {
        std::string path = std::string("/dev/") + entry->d_name;
        struct stat status;
        if (lstat(path.c_str(), &status) == 0 && S_ISBLK(status.st_mode)) {
            found = path;
            break;
        }
    }
    closedir(dev);
    return found;
}

// A block device node of our own where mknod is allowed, else one from /dev.
void provide_block_device(file_fixture &fixture) {
    std::string own = fixture.path("block");
    // Creating the node needs no device behind it. If mknod is refused even to root, as in some
    // containers, the search of /dev follows.
    if (geteuid() == 0 && mknod(own.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0) {
        fixture.block_device = own;
        return;
    }
    fixture.block_device = find_block_device_in_dev();
    if (fixture.block_device.empty())
        fixture.no_block_device = "mknod of a block device is not permitted here and /dev has none";
}

} // namespace

std::string file_fixture::path(const std::string &name) const {
    return root + "/" + name;
}

file_fixture make_file_fixture() {
    file_fixture fixture;
    char name[] = "/tmp/cond-ops-XXXXXX";
    // mkdtemp replaces the X's in the array itself, so name holds the real path from here on.
    require(mkdtemp(name) != nullptr, "mkdtemp");
    fixture.root = name;
    // Reachable by the unprivileged account of the privilege-dropping tests.
    require(chmod(name, 0755) == 0, "chmod " + fixture.root);
    auto at = [&](const char *entry) { return fixture.path(entry); };

    write_file(at("file"), "data\n", 0644);
    write_file(at("empty"), "", 0644);
    write_file(at("script"), "#!/bin/sh\n", 0755);
    write_file(at("readonly"), "data\n", 0444);
    write_file(at("secret"), "data\n", 0600);
    write_file(at("no_access"), "data\n", 0000);
    write_file(at("setuid"), "data\n", 04755);
    write_file(at("setgid"), "data\n", 02755);
    write_file(at("sticky"), "data\n", 01644);
    write_file(at("copy"), "data\n", 0644);
    make_directory(at("dir"), 0755);
    make_directory(at("setuid_dir"), 04755);
    make_directory(at("setgid_dir"), 02755);
    make_directory(at("sticky_dir"), 01777);
    require(mkfifo(at("fifo").c_str(), 0644) == 0, "mkfifo");
    make_socket(at("socket"));
    // 4294967296 bytes, without writing data: a size cut to its low 32 bits would read as 0.
    make_sparse_file(at("big"), off_t{1} << 32);
    require(link(at("file").c_str(), at("hardlink").c_str()) == 0, "link");
    provide_block_device(fixture);

    make_symlink(at("file"), at("link_file"));
    make_symlink(at("empty"), at("link_empty"));
    make_symlink(at("dir"), at("link_dir"));
    make_symlink(at("fifo"), at("link_fifo"));
    make_symlink(at("socket"), at("link_socket"));
    make_symlink("/dev/null", at("link_null"));
    if (!fixture.block_device.empty())
        make_symlink(fixture.block_device, at("link_block"));
    // Nothing here creates "missing", so this link's target does not exist.
    make_symlink(at("missing"), at("dangling"));

    const time_t base = 1000000000;
    write_file(at("old"), "old\n", 0644);
    write_file(at("new"), "new\n", 0644);
    write_file(at("same_a"), "a\n", 0644);
    write_file(at("same_b"), "b\n", 0644);
    // Times are set after the files are written, since writing would update them. "new" is 5
    // seconds later than "old"; same_a and same_b share the second 1000000100 and differ by
    // 800000000 nanoseconds, so a comparison of whole seconds finds them equal.
    set_mtime(at("old"), base, 0);
    set_mtime(at("new"), base + 5, 0);
    set_mtime(at("same_a"), base + 100, 100000000);
    set_mtime(at("same_b"), base + 100, 900000000);

    if (geteuid() == 0) {
        write_file(at("unprivileged_owned"), "data\n", 0600);
        require(chown(at("unprivileged_owned").c_str(), unprivileged_uid, unprivileged_gid) == 0,
                "chown");
        // Owned by root with mode 0640, so the unprivileged account can read it through its group
        // alone.
        write_file(at("unprivileged_group"), "data\n", 0640);
        require(chown(at("unprivileged_group").c_str(), 0, unprivileged_gid) == 0, "chown");
        fixture.has_unprivileged_entries = true;
    }
    return fixture;
}

void remove_file_fixture(const file_fixture &fixture) {
    // An empty root means that nothing was made. Removal errors are dropped, and remove_all
    // deletes symbolic links without following them, so /dev/null and the like stay.
    if (!fixture.root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(fixture.root, ignored);
    }
}

namespace {

// Exit codes of the child of run_cond_as, other than 0.
constexpr int child_cannot_take_identity = 120;
constexpr int child_cannot_run_program = 121;
constexpr int child_run_failed = 122;

void append_bytes(std::string &sink, const void *data, size_t size) {
    sink.append(static_cast<const char *>(data), size);
}

// The length goes first, so text with newlines or null bytes comes back whole;
// message_reader::read_text is the counterpart.
void append_text(std::string &sink, const std::string &text) {
    size_t size = text.size();
    append_bytes(sink, &size, sizeof size);
    sink += text;
}

// In the child: the runs under the identity, their results on standard output.
[[noreturn]] void run_as(const identity &who, const std::vector<std::vector<std::string>> &runs,
                         const run_options &options) {
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. The saved ids become the effective ones, which leaves no way back.
    if (setgroups(who.groups.size(), who.groups.data()) != 0 ||
        setresgid(who.real_gid, who.effective_gid, who.effective_gid) != 0 ||
        setresuid(who.real_uid, who.effective_uid, who.effective_uid) != 0)
        _exit(child_cannot_take_identity);
    // access would check with the real ids; the program is to run with the effective ones.
    if (euidaccess(cond_path_for_anyone(), X_OK) != 0)
        _exit(child_cannot_run_program);
    std::string message;
    try {
        // A sanitizer runtime cannot read its own process once the real and
        // effective ids differ, and ends a true run with its own status.
        if (run_cond({"cond", "x"}, environment_in("C"), options).status != 0)
            _exit(child_cannot_run_program);
        for (const auto &argv : runs) {
            run_result result = run_cond(argv, environment_in("C"), options);
            append_bytes(message, &result.status, sizeof result.status);
            append_bytes(message, &result.signal, sizeof result.signal);
            append_text(message, result.err);
            append_text(message, result.out);
        }
    } catch (...) {
        // No exception may leave the child, which would then carry on in the parent's code.
        _exit(child_run_failed);
    }
    size_t done = 0;
    while (done < message.size()) {
        // A write may take part of the message: if 65536 of 100000 bytes go out, the next one
        // starts at offset 65536 with 34464 left.
        ssize_t put = write(1, message.data() + done, message.size() - done);
        if (put <= 0)
            _exit(child_run_failed);
        done += static_cast<size_t>(put);
    }
    _exit(0);
}

// Keeps a reference, so the bytes must outlive the reader.
class message_reader {
  public:
    explicit message_reader(const std::string &bytes) : bytes_(bytes) {}

    void read(void *data, size_t size) {
        // position_ never passes the end, so the subtraction cannot wrap.
        if (bytes_.size() - position_ < size)
            throw std::runtime_error("short message from the child");
        std::memcpy(data, bytes_.data() + position_, size);
        position_ += size;
    }

    std::string read_text() {
        size_t size;
        read(&size, sizeof size);
        std::string text(size, '\0');
        read(text.data(), size);
        return text;
    }

  private:
    const std::string &bytes_;
    size_t position_ = 0;
};

} // namespace

std::vector<run_result> run_cond_as(const identity &who,
                                    const std::vector<std::vector<std::string>> &runs) {
    run_options as_anyone;
    as_anyone.copy_for_anyone = true;
    // Made here, where the copy is removed at the end, not in the child.
    cond_path_for_anyone();
    run_result child = run_in_child([&] { run_as(who, runs, as_anyone); });
    if (child.signal != 0)
        throw std::runtime_error("the child of run_cond_as died from a signal");
    // identity_unavailable is kept for what this system cannot provide, apart from the
    // runtime_error of a real failure.
    switch (child.status) {
    case 0:
        break;
    case child_cannot_take_identity:
        throw identity_unavailable("the child could not take the ids");
    case child_cannot_run_program:
        throw identity_unavailable("the built program cannot run and report");
    default:
        throw std::runtime_error("the child could not run the program");
    }

    std::vector<run_result> results;
    message_reader reader(child.out);
    // The fields are read in the order in which run_as appends them: status, signal, err, out. A
    // change there needs the same change here.
    for (size_t k = 0; k < runs.size(); k++) {
        run_result result;
        reader.read(&result.status, sizeof result.status);
        reader.read(&result.signal, sizeof result.signal);
        result.err = reader.read_text();
        result.out = reader.read_text();
        results.push_back(result);
    }
    return results;
}
