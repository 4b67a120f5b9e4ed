// Built only where the C library has no faccessat with AT_EACCESS.
#ifndef _GNU_SOURCE
// For ST_NOEXEC, which glibc names only then.
#define _GNU_SOURCE 1
#endif

#include "support/effective_access.h"

#include "support/checked_alloc.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static bool permitted_by_mode(const struct stat &status, int mode);
static bool permitted_by_file_system(const char *path, const struct stat &status, int mode);
static bool in_effective_groups(gid_t group);
static mode_t granted_bits(const struct stat &status);

int effective_access(const char *path, int mode) {
    struct stat status;
    if (stat(path, &status) != 0)
        return -1;
    return permitted_by_mode(status, mode) && permitted_by_file_system(path, status, mode) ? 0 : -1;
}

static bool permitted_by_mode(const struct stat &status, int mode) {
    if (geteuid() == 0) {
        bool executable =
            S_ISDIR(status.st_mode) || (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
        return (mode & X_OK) == 0 || executable;
    }
    mode_t granted = granted_bits(status);
    return ((mode & R_OK) == 0 || (granted & S_IROTH) != 0) &&
           ((mode & W_OK) == 0 || (granted & S_IWOTH) != 0) &&
           ((mode & X_OK) == 0 || (granted & S_IXOTH) != 0);
}

// What the mount refuses whatever the mode bits say, to root too: writing to
// a file on a read-only file system, unless it is a device, a FIFO or a
// socket, whose writes do not reach the file system; executing a regular
// file from one mounted without execution (a directory stays searchable).
// Where the file system cannot be asked, the mode bits decide.
static bool permitted_by_file_system(const char *path, const struct stat &status, int mode) {
    bool special = S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode) ||
                   S_ISSOCK(status.st_mode);
    bool writes = (mode & W_OK) != 0 && !special;
    bool executes = (mode & X_OK) != 0 && S_ISREG(status.st_mode);
    struct statvfs file_system;
    if ((!writes && !executes) || statvfs(path, &file_system) != 0)
        return true;
    if (writes && (file_system.f_flag & ST_RDONLY) != 0)
        return false;
#ifdef ST_NOEXEC
    if (executes && (file_system.f_flag & ST_NOEXEC) != 0)
        return false;
#endif
    return true;
}

// The permission bits of the class that the effective user falls in, shifted
// to the others' position.
static mode_t granted_bits(const struct stat &status) {
    // The first matching class decides alone: with mode 0077 the owner gets 0, although group and
    // others have 7.
    if (status.st_uid == geteuid())
        return (status.st_mode >> 6) & 07;
    if (in_effective_groups(status.st_gid))
        return (status.st_mode >> 3) & 07;
    return status.st_mode & 07;
}

// The supplementary groups go into an array of a size the compiler sees,
// asked for by a count it does not, so that a fortified build checks the call
// (one whose size it can prove safe stays unchecked, and packaging checks
// take a program with only unchecked calls for one built unfortified); only
// a process in more groups than that needs them in a block of their own.
static bool in_effective_groups(gid_t group) {
    if (group == getegid())
        return true;
    gid_t few[32];
    volatile int capacity = static_cast<int>(sizeof few / sizeof few[0]);
    int count = getgroups(capacity, few);
    if (count >= 0) {
        for (int k = 0; k < count; k++)
            if (few[k] == group)
                return true;
        return false;
    }
    count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    gid_t *groups =
        static_cast<gid_t *>(checked_malloc(sizeof(gid_t) * static_cast<size_t>(count)));
    count = getgroups(count, groups);
    bool found = false;
    for (int k = 0; k < count && !found; k++)
        found = groups[k] == group;
    free(groups);
    return found;
}
