#include "driver/cursor.h"

#include "support/quoting.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

parse_cursor cursor;

void step_cursor(bool require_more) {
    cursor.next_arg++;
    if (require_more && cursor.next_arg >= cursor.arg_count)
        missing_argument_error();
}

void parse_failure(const char *format, const char *operand) {
    // Buffer the line so that it leaves in one write, not one per piece, when
    // it fits in BUFSIZ bytes, as all but the longest operands do; a longer
    // one leaves in as few writes as the buffer allows.
    static char line_buffer[BUFSIZ];
    setvbuf(stderr, line_buffer, _IOFBF, sizeof line_buffer);

    fputs(cursor.args[0], stderr);
    fputs(": ", stderr);
    const char *placeholder = strstr(format, "%s");
    if (placeholder == nullptr) {
        fputs(format, stderr);
    } else {
        fwrite(format, 1, static_cast<size_t>(placeholder - format), stderr);
        fputs(operand, stderr);
        fputs(placeholder + 2, stderr);
    }
    putc('\n', stderr);
    fflush(stderr);
    exit(2);
}

void missing_argument_error() {
    parse_failure("missing argument after %s", quote_operand(cursor.args[cursor.arg_count - 1]));
}
