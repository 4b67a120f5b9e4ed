// The one cursor through which the evaluator reads the arguments, and the one
// way in which it fails.
#ifndef COND_EVAL_CURSOR_H
#define COND_EVAL_CURSOR_H

#include <string.h>

struct parse_cursor {
    char *const *args; // args[0] is the program name; args[arg_count] is null
    int arg_count;
    int next_arg; // index of the next unread argument; only ever grows
};

extern parse_cursor cursor;

// Moves past the current argument. With require_more, running out of
// arguments is "missing argument after ...".
void step_cursor(bool require_more);

// Writes the cursor's args[0], ": " and format, with operand in place of its
// "%s", as one line on stderr (write_diagnostic_line), then exits with
// status 2.
[[noreturn]] void parse_failure(const char *format, const char *operand);

// "missing argument after <last argument>".
[[noreturn]] void missing_argument_error();

// True when the argument at index is exactly token. Inline, and decided by
// the first byte for most arguments: the parser asks it several times a term.
inline bool arg_is(int index, const char *token) {
    const char *arg = cursor.args[index];
    return arg[0] == token[0] && strcmp(arg, token) == 0;
}

#endif
