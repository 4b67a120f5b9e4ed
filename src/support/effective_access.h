// The access check for the effective user and group where the C library has
// no faccessat with AT_EACCESS.
#ifndef COND_SUPPORT_EFFECTIVE_ACCESS_H
#define COND_SUPPORT_EFFECTIVE_ACCESS_H

// 0 when the effective user may access path in every way that mode (R_OK,
// W_OK, X_OK or'ed) asks, -1 otherwise, as faccessat(AT_FDCWD, path, mode,
// AT_EACCESS) answers from the file's mode bits and owner: the superuser may
// read and write anything, and execute what has an execute bit or is a
// directory; anyone else gets the owner's, the group's (effective or
// supplementary) or the others' bits, the first class that applies. Nothing
// but a device, FIFO or socket is writable on a read-only file system, and no
// regular file is executable on one mounted without execution, where the C
// library names that flag. Access control lists, capabilities other than the
// superuser's ID, and immutable files are not consulted.
int effective_access(const char *path, int mode);

#endif
