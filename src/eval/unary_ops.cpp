#include "eval/unary_ops.h"

#include "cond_config.h"
#include "eval/cursor.h"
#include "eval/integer_operands.h"
#include "support/environment_locale.h"

#if !HAVE_FACCESSAT_EACCESS
#include "support/effective_access.h"
#endif

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static bool apply_predicate(char letter, const char *operand);
static bool stat_succeeds(const char *path, struct stat *status);
static bool has_file_type(const char *path, mode_t type);
static bool has_mode_bit(const char *path, mode_t bit);
static bool is_symbolic_link(const char *path);
static bool is_owned_by_effective_user(const char *path);
static bool is_owned_by_effective_group(const char *path);
static bool is_non_empty_file(const char *path);
static bool has_access(const char *path, int mode);
static bool is_terminal_descriptor(const char *operand);

bool apply_unary_op() {
    char letter = cursor.args[cursor.next_arg][1];
    if (letter == 'N' || letter == 'o')
        return false;
    step_cursor(true);
    const char *operand = cursor.args[cursor.next_arg];
    step_cursor(false);
    return apply_predicate(letter, operand);
}

static bool apply_predicate(char letter, const char *operand) {
    switch (letter) {
    case 'a':
    case 'e': {
        struct stat status;
        return stat_succeeds(operand, &status);
    }
    case 'b':
        return has_file_type(operand, S_IFBLK);
    case 'c':
        return has_file_type(operand, S_IFCHR);
    case 'd':
        return has_file_type(operand, S_IFDIR);
    case 'f':
        return has_file_type(operand, S_IFREG);
    case 'p':
        return has_file_type(operand, S_IFIFO);
    case 'S':
        return has_file_type(operand, S_IFSOCK);
    case 'g':
        return has_mode_bit(operand, S_ISGID);
    case 'k':
        return has_mode_bit(operand, S_ISVTX);
    case 'u':
        return has_mode_bit(operand, S_ISUID);
    case 'h':
    case 'L':
        return is_symbolic_link(operand);
    case 'O':
        return is_owned_by_effective_user(operand);
    case 'G':
        return is_owned_by_effective_group(operand);
    case 's':
        return is_non_empty_file(operand);
    case 'r':
        return has_access(operand, R_OK);
    case 'w':
        return has_access(operand, W_OK);
    case 'x':
        return has_access(operand, X_OK);
    case 'n':
        return operand[0] != '\0';
    case 'z':
        return operand[0] == '\0';
    case 't':
        return is_terminal_descriptor(operand);
    default:
        abort();
    }
}

static bool stat_succeeds(const char *path, struct stat *status) {
    return stat(path, status) == 0;
}

static bool has_file_type(const char *path, mode_t type) {
    struct stat status;
    return stat_succeeds(path, &status) && (status.st_mode & S_IFMT) == type;
}

static bool has_mode_bit(const char *path, mode_t bit) {
    struct stat status;
    return stat_succeeds(path, &status) && (status.st_mode & bit) != 0;
}

static bool is_symbolic_link(const char *path) {
    struct stat status;
    return lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}

static bool is_owned_by_effective_user(const char *path) {
    struct stat status;
    return stat_succeeds(path, &status) && status.st_uid == geteuid();
}

static bool is_owned_by_effective_group(const char *path) {
    struct stat status;
    return stat_succeeds(path, &status) && status.st_gid == getegid();
}

static bool is_non_empty_file(const char *path) {
    struct stat status;
    return stat_succeeds(path, &status) && status.st_size > 0;
}

// For the effective user and group, as the file tests are. faccessat asks the
// kernel in one system call; glibc's euidaccess gives the same answers after
// four more, for the user and group IDs.
static bool has_access(const char *path, int mode) {
#if HAVE_FACCESSAT_EACCESS
    return faccessat(AT_FDCWD, path, mode, AT_EACCESS) == 0;
#else
    return effective_access(path, mode) == 0;
#endif
}

// The descriptor number must fit an int as it stands: a number outside that
// range is no descriptor, never one cut down to fit. strtol first skips what
// the locale classes as white space. The value text begins with a digit, which
// no locale makes white space, or with a "-", which a locale may: then strtol
// would skip it and read the digits as a positive number, so the locale is
// taken first, as it would have been at start.
static bool is_terminal_descriptor(const char *operand) {
    const char *value = check_integer(operand);
    if (value[0] == '-')
        use_environment_character_classes();
    errno = 0;
    long number = strtol(value, nullptr, 10);
    if (errno == ERANGE || number < 0 || number > INT_MAX)
        return false;
    return isatty(static_cast<int>(number)) != 0;
}
