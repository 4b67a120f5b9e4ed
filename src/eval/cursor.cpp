#include "eval/cursor.h"

#include "support/checked_alloc.h"
#include "support/quoting.h"
#include "support/stack_guard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

parse_cursor cursor;

void step_cursor(bool require_more) {
    cursor.next_arg++;
    if (require_more && cursor.next_arg >= cursor.arg_count)
        missing_argument_error();
}

namespace {

// The pieces of a diagnostic line: the program name, ": ", the message with
// the operand in place of its "%s", and the newline.
struct line_pieces {
    const char *text[6];
    size_t length[6];
    size_t count;
    size_t total;
};

void add_piece(line_pieces &line, const char *piece, size_t piece_length) {
    line.text[line.count] = piece;
    line.length[line.count] = piece_length;
    line.count++;
    line.total += piece_length;
}

void gather_pieces(line_pieces &line, const char *format, const char *operand) {
    line.count = 0;
    line.total = 0;
    add_piece(line, cursor.args[0], strlen(cursor.args[0]));
    add_piece(line, ": ", 2);
    const char *placeholder = strstr(format, "%s");
    if (placeholder == nullptr) {
        add_piece(line, format, strlen(format));
    } else {
        add_piece(line, format, static_cast<size_t>(placeholder - format));
        add_piece(line, operand, strlen(operand));
        add_piece(line, placeholder + 2, strlen(placeholder + 2));
    }
    add_piece(line, "\n", 1);
}

} // namespace

void parse_failure(const char *format, const char *operand) {
    // The line leaves in one write, not one per piece, when it fits in
    // BUFSIZ bytes, as all but the longest operands do; a longer one leaves
    // through a buffer of that size, in as few writes as it allows. A short
    // line is put together before anything reaches the stream, so that a
    // stack that runs out before its write leaves nothing half written and
    // "memory exhausted" is the one line; once it is written, a stack that
    // runs out ends the run without another.
    //
    // The pieces are static too: a run reports once, and a run without a
    // group writes and closes its streams at exit below this frame with no
    // guard, so the frame must take no more of a nearly full stack than the
    // smallest program's would.
    static char line_buffer[BUFSIZ];
    static line_pieces line;
    let_waiting_thread_take_its_signals();
    gather_pieces(line, format, operand);
    if (line.total <= sizeof line_buffer) {
        size_t filled = 0;
        for (size_t k = 0; k < line.count; k++) {
            memcpy(line_buffer + filled, line.text[k], line.length[k]);
            filled += line.length[k];
        }
        fwrite(line_buffer, 1, filled, stderr);
        failure_being_reported = 1;
    } else {
        failure_being_reported = 1;
        setvbuf(stderr, line_buffer, _IOFBF, sizeof line_buffer);
        for (size_t k = 0; k < line.count; k++)
            fwrite(line.text[k], 1, line.length[k], stderr);
    }
    fflush(stderr);
    exit(2);
}

void missing_argument_error() {
    parse_failure("missing argument after %s", quote_operand(cursor.args[cursor.arg_count - 1]));
}
