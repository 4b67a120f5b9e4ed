/*
 * Holds the shared argument position, advances it, and ends a malformed expression with one
 * diagnostic and exit status 2.
 */
#include "eval/cursor.h"

#include "support/diagnostic_line.h"
#include "support/program_name.h"
#include "support/quoting.h"

#include <stdlib.h>

parse_cursor cursor;

void step_cursor(bool require_more) {
    cursor.next_arg++;
    // Without require_more the cursor may come to rest at arg_count itself.
    if (require_more && cursor.next_arg >= cursor.arg_count)
        missing_argument_error();
}

// The prefix is the cursor's args[0], whoever named the reports before.
void parse_failure(const char *format, const char *operand) {
    name_error_reports(cursor.args[0]);
    write_diagnostic_line(format, operand);
    exit(2);
}

void missing_argument_error() {
    parse_failure("missing argument after %s", quote_operand(cursor.args[cursor.arg_count - 1]));
}
