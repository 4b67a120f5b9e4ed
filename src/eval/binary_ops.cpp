#include "eval/binary_ops.h"

#include "eval/cursor.h"
#include "eval/integer_operands.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

namespace {

struct named_binary_op {
    char letters[2]; // after the "-"
    binary_op op;
};

constexpr named_binary_op dash_binary_ops[] = {
    {{'n', 't'}, binary_op::newer},
    {{'o', 't'}, binary_op::older},
    {{'e', 'f'}, binary_op::same_file},
    {{'e', 'q'}, binary_op::equal},
    {{'n', 'e'}, binary_op::not_equal},
    {{'l', 't'}, binary_op::less},
    {{'l', 'e'}, binary_op::less_or_equal},
    {{'g', 't'}, binary_op::greater},
    {{'g', 'e'}, binary_op::greater_or_equal},
};

// Where the parts of one binary form stand in the arguments.
struct binary_form {
    const char *left; // LEFT, or STRING of a left "-l"
    binary_op op;
    const char *right; // RIGHT, or STRING of a right "-l"
    bool left_is_length;
    bool right_is_length;
};

} // namespace

binary_op classify_binary_op(const char *text) {
    // Every term asks this of one or two arguments, so the common argument
    // that cannot be an operator is turned away by its first bytes.
    if (text[0] == '=')
        return text[1] == '\0' ? binary_op::string_equal : binary_op::none;
    if (text[0] == '!')
        return text[1] == '=' && text[2] == '\0' ? binary_op::string_differs : binary_op::none;
    if (text[0] != '-' || text[1] == '\0' || text[2] == '\0' || text[3] != '\0')
        return binary_op::none;
    for (const named_binary_op &named : dash_binary_ops)
        if (text[1] == named.letters[0] && text[2] == named.letters[1])
            return named.op;
    return binary_op::none;
}

static bool evaluate_form(const binary_form &form, const char *op_text);
// Out of line, given the parts of the form, and the last call of
// apply_binary_op: no frame but its own and check_integer's is on the stack
// while an operand is checked, and so while a failed check quotes and writes
// its diagnostic (the narrow-frame rule, driver/stack_choice.h).
[[gnu::noinline]] static bool compare_integers(binary_op op, const char *left_operand,
                                               bool left_is_length, const char *right_operand,
                                               bool right_is_length);
[[noreturn]] static void reject_length_operand(binary_op op);
// Out of line, and given the parts of the form rather than the form: its two
// file status records, and the form itself, would otherwise stay on the stack
// under every integer comparison, down to the quoting of its diagnostic and
// the writing of it (the narrow-frame rule, driver/stack_choice.h).
[[gnu::noinline]] static bool compare_files(binary_op op, const char *left, const char *right);

bool apply_binary_op(bool left_is_length) {
    int left_index = cursor.next_arg + (left_is_length ? 1 : 0);
    int op_index = left_index + 1;
    int right_index = op_index + 1;
    bool right_is_length = op_index + 2 < cursor.arg_count && arg_is(right_index, "-l");
    if (right_is_length)
        right_index++;

    const char *op_text = cursor.args[op_index];
    binary_form form = {cursor.args[left_index], classify_binary_op(op_text),
                        cursor.args[right_index], left_is_length, right_is_length};
    // Past the form before it is evaluated, which reads nothing of the cursor
    // but the program name of a diagnostic: so the evaluation is the last
    // call here.
    cursor.next_arg = right_index + 1;
    return evaluate_form(form, op_text);
}

static bool evaluate_form(const binary_form &form, const char *op_text) {
    switch (form.op) {
    case binary_op::equal:
    case binary_op::not_equal:
    case binary_op::less:
    case binary_op::less_or_equal:
    case binary_op::greater:
    case binary_op::greater_or_equal:
        return compare_integers(form.op, form.left, form.left_is_length, form.right,
                                form.right_is_length);
    case binary_op::newer:
    case binary_op::older:
    case binary_op::same_file:
        // Refused before the file comparison's frame is on the stack.
        if (form.left_is_length || form.right_is_length)
            reject_length_operand(form.op);
        return compare_files(form.op, form.left, form.right);
    // "=" and "!=" compare the texts themselves: an "-l" on either side names
    // the string, and its length plays no part.
    case binary_op::string_equal:
        return strcmp(form.left, form.right) == 0;
    case binary_op::string_differs:
        return strcmp(form.left, form.right) != 0;
    case binary_op::none:
        break;
    }
    // The parser hands over nothing but the eleven operators.
    if (op_text[0] == '-')
        parse_failure("unknown binary operator", nullptr);
    abort();
}

// The order of two integers, each its checked text or, where that is null,
// the length of its operand. Out of line, as are the buffers for the
// lengths: nothing of it is on the stack while an operand is checked, which
// ends the run with a diagnostic when it fails (the narrow-frame rule,
// driver/stack_choice.h).
[[gnu::noinline]] static int order_with_lengths(const char *left_operand, const char *left,
                                                const char *right_operand, const char *right) {
    char left_buffer[decimal_buffer_size];
    char right_buffer[decimal_buffer_size];
    if (left == nullptr)
        left = format_decimal(strlen(left_operand), left_buffer);
    if (right == nullptr)
        right = format_decimal(strlen(right_operand), right_buffer);
    return compare_integer_strings(left, right);
}

static bool compare_integers(binary_op op, const char *left_operand, bool left_is_length,
                             const char *right_operand, bool right_is_length) {
    // Left first, then right: the first operand that is not an integer is
    // the one the diagnostic names.
    const char *left = left_is_length ? nullptr : check_integer(left_operand);
    const char *right = right_is_length ? nullptr : check_integer(right_operand);
    int order = left_is_length || right_is_length
                    ? order_with_lengths(left_operand, left, right_operand, right)
                    : compare_integer_strings(left, right);

    switch (op) {
    case binary_op::equal:
        return order == 0;
    case binary_op::not_equal:
        return order != 0;
    case binary_op::less:
        return order < 0;
    case binary_op::less_or_equal:
        return order < 1;
    case binary_op::greater:
        return order > 0;
    case binary_op::greater_or_equal:
        return order > -1;
    default: // not an integer comparison
        abort();
    }
}

// The modification time of path, following links, at one-second resolution.
// Returns false, leaving time alone, when the file cannot be queried.
static bool get_modification_time(const char *path, struct timespec *time) {
    struct stat status;
    if (stat(path, &status) != 0)
        return false;
    time->tv_sec = status.st_mtime;
    time->tv_nsec = 0;
    return true;
}

// A file that cannot be queried is newer than none and older than any that
// can be.
static bool first_is_newer(bool first_found, const struct timespec &first, bool second_found,
                           const struct timespec &second) {
    if (!first_found)
        return false;
    if (!second_found)
        return true;
    return first.tv_sec > second.tv_sec ||
           (first.tv_sec == second.tv_sec && first.tv_nsec > second.tv_nsec);
}

// "-nt" and "-ot" are one question with the sides swapped. Both files are
// queried, left first, whatever the first answer.
static bool compare_modification_times(binary_op op, const char *left, const char *right) {
    struct timespec left_time = {};
    struct timespec right_time = {};
    bool left_found = get_modification_time(left, &left_time);
    bool right_found = get_modification_time(right, &right_time);
    if (op == binary_op::newer)
        return first_is_newer(left_found, left_time, right_found, right_time);
    return first_is_newer(right_found, right_time, left_found, left_time);
}

static bool is_same_file(const char *left, const char *right) {
    struct stat left_status;
    struct stat right_status;
    if (stat(left, &left_status) != 0 || stat(right, &right_status) != 0)
        return false;
    return left_status.st_dev == right_status.st_dev && left_status.st_ino == right_status.st_ino;
}

[[noreturn]] static void reject_length_operand(binary_op op) {
    switch (op) {
    case binary_op::newer:
        parse_failure("-nt does not accept -l", nullptr);
    case binary_op::older:
        parse_failure("-ot does not accept -l", nullptr);
    case binary_op::same_file:
        parse_failure("-ef does not accept -l", nullptr);
    default: // not a file comparison
        abort();
    }
}

static bool compare_files(binary_op op, const char *left, const char *right) {
    if (op == binary_op::same_file)
        return is_same_file(left, right);
    return compare_modification_times(op, left, right);
}
