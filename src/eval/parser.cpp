/*
 * Evaluates a conditional expression while reading it, so the value comes from the same pass that
 * moves the shared cursor. eval_by_count picks a fixed rule for one to four arguments, where
 * position decides what an argument means, and the general grammar for more. The grammar descends
 * from "-o" chains through "-a" chains to single factors; a parenthesised factor counts its
 * contents and goes back through eval_by_count. The rules for three and four arguments can also
 * hand over to the grammar. Malformed input ends the process instead of returning.
 */
#include "eval/parser.h"

#include "eval/binary_ops.h"
#include "eval/cursor.h"
#include "eval/unary_ops.h"

#include <stdlib.h>
#include <string.h>

static bool eval_count_one();
static bool eval_count_two();
static bool eval_count_three();
static bool eval_count_four();
static bool eval_general();
static bool eval_or_chain();
static bool eval_and_chain();
static bool eval_factor();
static bool eval_group();

// One of the eleven binary operators, as a whole argument.
static bool is_binary_op(const char *text) {
    return classify_binary_op(text) != binary_op::none;
}

// A dash pair whose letter names a unary operator; looks at two bytes only.
static bool is_unary_op(const char *text) {
    // strchr would match the list's own NUL, so a lone "-" is ruled out first. Longer text such as
    // "-fx" passes, hence callers test is_dash_pair beforehand.
    return text[0] == '-' && text[1] != '\0' &&
           strchr("GLNOSabcdefghknoprstuwxz", text[1]) != nullptr;
}

static bool is_dash_pair(const char *text) {
    return text[0] == '-' && text[1] != '\0' && text[2] == '\0';
}

static const char *arg_at(int index) {
    return cursor.args[index];
}

bool eval_by_count(int count) {
    switch (count) {
    case 1:
        return eval_count_one();
    case 2:
        return eval_count_two();
    case 3:
        return eval_count_three();
    case 4:
        return eval_count_four();
    default:
        if (count < 1)
            abort();
        return eval_general();
    }
}

static bool eval_count_one() {
    // Any non-empty argument is true, even "!" or "-f" standing alone.
    bool value = arg_at(cursor.next_arg)[0] != '\0';
    step_cursor(false);
    return value;
}

static bool eval_count_two() {
    int p = cursor.next_arg;
    if (arg_is(p, "!")) {
        step_cursor(false);
        return !eval_count_one();
    }
    if (is_dash_pair(arg_at(p))) {
        if (is_unary_op(arg_at(p)))
            return apply_unary_op();
        parse_failure("%s: unary operator expected", arg_at(p));
    }
    missing_argument_error();
}

static bool eval_count_three() {
    int p = cursor.next_arg;
    // The operator test comes first, so "! = x" compares the strings "!" and "x" instead of
    // negating.
    if (is_binary_op(arg_at(p + 1)))
        return apply_binary_op(false);
    if (arg_is(p, "!")) {
        step_cursor(true);
        return !eval_count_two();
    }
    if (arg_is(p, "(") && arg_is(p + 2, ")")) {
        step_cursor(false);
        bool value = eval_count_one();
        step_cursor(false);
        return value;
    }
    if (arg_is(p + 1, "-a") || arg_is(p + 1, "-o"))
        return eval_general();
    parse_failure("%s: binary operator expected", arg_at(p + 1));
}

static bool eval_count_four() {
    int p = cursor.next_arg;
    // The negation covers all three remaining arguments: "! a -a b" is !(a -a b) here, while in
    // eval_factor "!" binds to a alone.
    if (arg_is(p, "!")) {
        step_cursor(true);
        return !eval_count_three();
    }
    if (arg_is(p, "(") && arg_is(p + 3, ")")) {
        step_cursor(false);
        bool value = eval_count_two();
        // The ")" was found by its place; whatever stands here now is passed over.
        step_cursor(false);
        return value;
    }
    return eval_general();
}

static bool eval_general() {
    if (cursor.next_arg >= cursor.arg_count)
        missing_argument_error();
    return eval_or_chain();
}

static bool at_connective(const char *token) {
    return cursor.next_arg < cursor.arg_count && arg_is(cursor.next_arg, token);
}

// Neither chain short-circuits: every term is parsed and evaluated.
static bool eval_or_chain() {
    bool value = eval_and_chain();
    while (at_connective("-o")) {
        step_cursor(false);
        // Evaluated before the || below, where a true value would skip the call and leave its
        // arguments unread.
        bool next = eval_and_chain();
        value = value || next;
    }
    return value;
}

static bool eval_and_chain() {
    bool value = eval_factor();
    while (at_connective("-a")) {
        step_cursor(false);
        bool next = eval_factor();
        value = value && next;
    }
    return value;
}

static bool eval_factor() {
    bool negated = false;
    while (at_connective("!")) {
        step_cursor(true);
        negated = !negated;
    }
    if (cursor.next_arg >= cursor.arg_count)
        missing_argument_error();

    int p = cursor.next_arg;
    // Bounds the lookahead: "-l STRING OP VALUE" needs four arguments, a plain binary form three.
    // Binary forms are tried before unary ones, so "-f = -f" compares strings.
    int remaining = cursor.arg_count - p;
    bool value;
    if (arg_is(p, "(")) {
        value = eval_group();
    } else if (remaining > 3 && arg_is(p, "-l") && is_binary_op(arg_at(p + 2))) {
        value = apply_binary_op(true);
    } else if (remaining > 2 && is_binary_op(arg_at(p + 1))) {
        value = apply_binary_op(false);
    } else if (is_dash_pair(arg_at(p))) {
        if (!is_unary_op(arg_at(p)))
            parse_failure("%s: unary operator expected", arg_at(p));
        value = apply_unary_op();
    } else {
        value = eval_count_one();
    }
    return negated ? !value : value;
}

// Counts the arguments of a group's contents: up to the first ")" among the
// next four after the first inner argument, else all that remain.
static int group_content_count(int first) {
    // Starts at 1, so a ")" directly after "(" counts as content. For "( a = b )" the match comes
    // at distance 3, which selects the three-argument rule.
    for (int distance = 1; distance <= 4 && first + distance < cursor.arg_count; distance++)
        if (arg_is(first + distance, ")"))
            return distance;
    return cursor.arg_count - first;
}

static bool eval_group() {
    step_cursor(true);
    bool value = eval_by_count(group_content_count(cursor.next_arg));
    // Must precede arg_is, which would read through the null at args[arg_count].
    if (cursor.next_arg == cursor.arg_count)
        parse_failure("')' expected", nullptr);
    if (!arg_is(cursor.next_arg, ")"))
        parse_failure("')' expected, found %s", arg_at(cursor.next_arg));
    step_cursor(false);
    return value;
}
