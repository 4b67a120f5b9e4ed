#include "support/diagnostic_line.h"

#include "support/checked_alloc.h"
#include "support/program_name.h"
#include "support/stack_guard.h"

#include <errno.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The pieces of the line: the program name, ": ", the format up to its
// "%s", the operand, the rest of the format, and the newline. Static, as a
// run writes one line at a time, and off the stack at the deepest point of a
// diagnostic (the narrow-frame rule, driver/stack_choice.h).
iovec line[6];
int line_pieces;

void add_piece(const char *text, size_t length) {
    line[line_pieces].iov_base = const_cast<char *>(text);
    line[line_pieces].iov_len = length;
    line_pieces++;
}

} // namespace

void write_diagnostic_line(const char *format, const char *operand) {
    let_waiting_thread_take_its_signals();
    line_pieces = 0;
    add_piece(reported_program_name, strlen(reported_program_name));
    add_piece(": ", 2);
    const char *placeholder = strstr(format, "%s");
    if (placeholder == nullptr) {
        add_piece(format, strlen(format));
    } else {
        add_piece(format, static_cast<size_t>(placeholder - format));
        add_piece(operand, strlen(operand));
        add_piece(placeholder + 2, strlen(placeholder + 2));
    }
    add_piece("\n", 1);
    failure_being_reported = 1;
    iovec *next = line;
    int left = line_pieces;
    while (left > 0) {
        ssize_t written = writev(STDERR_FILENO, next, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        auto done = static_cast<size_t>(written);
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            next++;
            left--;
        }
        if (left > 0) {
            next->iov_base = static_cast<char *>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
}
