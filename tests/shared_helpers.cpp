/*
 * Builds argument vectors with bracketed groups, applies resource limits to the calling process
 * and writes files with an exact mode.
 */
#include "shared_helpers.h"

#include <fcntl.h>
#include <sys/personality.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// The two counts are independent, so unbalanced groups can be built: depth 2, inner "x" and
// closing 1 give cond ( ( x ).
std::vector<std::string> nested(int depth, const std::vector<std::string> &inner, int closing) {
    std::vector<std::string> argv = {"cond"};
    argv.insert(argv.end(), static_cast<size_t>(depth), "(");
    argv.insert(argv.end(), inner.begin(), inner.end());
    argv.insert(argv.end(), static_cast<size_t>(closing), ")");
    return argv;
}

bool apply_limits(const child_limits &limits) {
    if (limits.stack) {
        rlimit stack;
        if (getrlimit(RLIMIT_STACK, &stack) != 0)
            return false;
        // The hard limit goes back as it was read, so a soft limit above it makes setrlimit fail.
        stack.rlim_cur = *limits.stack;
        if (setrlimit(RLIMIT_STACK, &stack) != 0)
            return false;
    }
    if (limits.address_space) {
        rlimit address_space = {*limits.address_space, *limits.address_space};
        if (setrlimit(RLIMIT_AS, &address_space) != 0)
            return false;
    }
    // The new layout applies from the next exec, so this call has to come before it.
    return !limits.fixed_layout || personality(ADDR_NO_RANDOMIZE) != -1;
}

void write_file(const std::string &path, const std::string &bytes, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("create " + path + ": " + std::strerror(errno));
    bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // Saved at once because close may overwrite errno.
    int write_errno = errno;
    close(fd);
    if (!written)
        throw std::runtime_error("write " + path + ": " + std::strerror(write_errno));
    // chmod, not the creation mode, so that the umask plays no part.
    if (chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("chmod " + path + ": " + std::strerror(errno));
}
