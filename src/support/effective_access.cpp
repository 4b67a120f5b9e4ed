// Built only where the C library has no faccessat with AT_EACCESS.
#include "support/effective_access.h"

#include "support/checked_alloc.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static bool in_effective_groups(gid_t group);
static mode_t granted_bits(const struct stat &status);

int effective_access(const char *path, int mode) {
    struct stat status;
    if (stat(path, &status) != 0)
        return -1;
    if ((mode & W_OK) != 0) {
        struct statvfs file_system;
        // Stands ahead of the superuser branch, because a read-only file system refuses writes
        // from user 0 too.
        if (statvfs(path, &file_system) == 0 && (file_system.f_flag & ST_RDONLY) != 0)
            return -1;
    }
    if (geteuid() == 0) {
        bool executable =
            S_ISDIR(status.st_mode) || (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
        // One execute bit of any class is enough: a regular file with mode 0641 passes X_OK, one
        // with 0640 does not.
        return (mode & X_OK) == 0 || executable ? 0 : -1;
    }
    mode_t granted = granted_bits(status);
    bool allowed = ((mode & R_OK) == 0 || (granted & S_IROTH) != 0) &&
                   ((mode & W_OK) == 0 || (granted & S_IWOTH) != 0) &&
                   ((mode & X_OK) == 0 || (granted & S_IXOTH) != 0);
    return allowed ? 0 : -1;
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

static bool in_effective_groups(gid_t group) {
    // Compared on its own, because POSIX leaves open whether getgroups lists the effective group.
    if (group == getegid())
        return true;
    int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    gid_t *groups =
        static_cast<gid_t *>(checked_malloc(sizeof(gid_t) * static_cast<size_t>(count)));
    // The second result replaces count, since it tells how many entries were filled; on failure it
    // is -1, the loop makes no pass and the group counts as not found.
    count = getgroups(count, groups);
    bool found = false;
    for (int k = 0; k < count && !found; k++)
        found = groups[k] == group;
    free(groups);
    return found;
}
