#include "eval/binary_ops.h"

#include "driver/cursor.h"
#include "eval/integer_operands.h"

#include <iterator>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// Where the parts of one binary form stand in the arguments.
struct binary_form {
    const char *left; // LEFT, or STRING of a left "-l"
    const char *op;
    const char *right; // RIGHT, or STRING of a right "-l"
    bool left_is_length;
    bool right_is_length;
};

} // namespace

bool get_modification_time(const char *path, struct timespec *time) {
    struct stat status;
    if (stat(path, &status) != 0)
        return false;
    time->tv_sec = status.st_mtime;
    time->tv_nsec = 0;
    return true;
}

static const char *integer_text(const char *operand, bool is_length, char *buffer) {
    if (is_length)
        return format_decimal(strlen(operand), buffer);
    return check_integer(operand);
}

static bool compare_integers(const binary_form &form) {
    char left_buffer[decimal_buffer_size];
    char right_buffer[decimal_buffer_size];
    const char *left = integer_text(form.left, form.left_is_length, left_buffer);
    const char *right = integer_text(form.right, form.right_is_length, right_buffer);
    int order = compare_integer_strings(left, right);

    const char *op = form.op;
    if (strcmp(op, "-eq") == 0)
        return order == 0;
    if (strcmp(op, "-ne") == 0)
        return order != 0;
    if (strcmp(op, "-lt") == 0)
        return order < 0;
    if (strcmp(op, "-le") == 0)
        return order < 1;
    if (strcmp(op, "-gt") == 0)
        return order > 0;
    return order > -1;
}

static bool is_later(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

static bool is_newer(const char *left, const char *right) {
    struct timespec left_time = {};
    struct timespec right_time = {};
    bool left_found = get_modification_time(left, &left_time);
    bool right_found = get_modification_time(right, &right_time);
    if (!left_found)
        return false;
    if (!right_found)
        return true;
    return is_later(left_time, right_time);
}

static bool is_older(const char *left, const char *right) {
    struct timespec left_time = {};
    struct timespec right_time = {};
    bool left_found = get_modification_time(left, &left_time);
    bool right_found = get_modification_time(right, &right_time);
    if (!right_found)
        return false;
    if (!left_found)
        return true;
    return is_later(right_time, left_time);
}

static bool is_same_file(const char *left, const char *right) {
    struct stat left_status;
    struct stat right_status;
    if (stat(left, &left_status) != 0 || stat(right, &right_status) != 0)
        return false;
    return left_status.st_dev == right_status.st_dev && left_status.st_ino == right_status.st_ino;
}

static bool compare_files(const binary_form &form) {
    const char *op = form.op;
    if (form.left_is_length || form.right_is_length) {
        if (strcmp(op, "-nt") == 0)
            parse_failure("-nt does not accept -l", nullptr);
        if (strcmp(op, "-ot") == 0)
            parse_failure("-ot does not accept -l", nullptr);
        parse_failure("-ef does not accept -l", nullptr);
    }
    if (strcmp(op, "-nt") == 0)
        return is_newer(form.left, form.right);
    if (strcmp(op, "-ot") == 0)
        return is_older(form.left, form.right);
    return is_same_file(form.left, form.right);
}

static bool is_one_of(const char *op, const char *const *ops, std::size_t count) {
    for (std::size_t k = 0; k < count; k++)
        if (strcmp(op, ops[k]) == 0)
            return true;
    return false;
}

bool apply_binary_op(bool left_is_length) {
    static const char *const integer_ops[] = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
    static const char *const file_ops[] = {"-nt", "-ot", "-ef"};

    int left_index = cursor.next_arg + (left_is_length ? 1 : 0);
    int op_index = left_index + 1;
    int right_index = op_index + 1;
    bool right_is_length = op_index + 2 < cursor.arg_count && arg_is(right_index, "-l");
    if (right_is_length)
        right_index++;

    binary_form form = {cursor.args[left_index], cursor.args[op_index], cursor.args[right_index],
                        left_is_length, right_is_length};
    const char *op = form.op;

    if (is_one_of(op, integer_ops, std::size(integer_ops))) {
        bool value = compare_integers(form);
        cursor.next_arg = right_index + 1;
        return value;
    }
    cursor.next_arg = right_index + 1;
    if (is_one_of(op, file_ops, std::size(file_ops)))
        return compare_files(form);
    // "=" and "!=" compare the texts themselves: an "-l" on either side names
    // the string, and its length plays no part.
    if (strcmp(op, "=") == 0)
        return strcmp(form.left, form.right) == 0;
    if (strcmp(op, "!=") == 0)
        return strcmp(form.left, form.right) != 0;
    if (op[0] == '-')
        parse_failure("unknown binary operator", nullptr);
    abort();
}
