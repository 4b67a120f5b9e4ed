#include "support/close_at_exit.h"

#include "support/checked_alloc.h"
#include "support/diagnostic_line.h"
#include "support/environment_locale.h"
#include "support/pending_output.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

int close_and_check_stream(FILE *stream) {
    bool had_error = ferror(stream) != 0;
    bool output_pending = false;
    bool close_failed = close_noting_pending_output(stream, &output_pending) != 0;

    // EBADF with nothing pending means the descriptor was never open: nothing
    // was lost, so that is a clean close.
    if (had_error || (close_failed && (output_pending || errno != EBADF))) {
        if (!close_failed)
            errno = 0;
        return EOF;
    }
    return 0;
}

namespace {

// A failed close of standard output whose line is still to come, and the
// error number that the close left.
volatile sig_atomic_t write_error_pending = 0;
int pending_errno = 0;

} // namespace

// The line is written from its pieces, as the C library's error() would
// write it: its formatted output needs some 10 KiB of stack, which a run
// that ends near a full stack has not left.
[[noreturn]] static void report_write_error() {
    write_error_pending = 0;
    if (pending_errno != 0)
        write_diagnostic_line("write error: %s", strerror(pending_errno));
    else
        write_diagnostic_line("write error", nullptr);
    _exit(failure_status);
}

void close_outputs_at_exit() {
    if (close_and_check_stream(stdout) != 0) {
        // The system's text for the error number, which the C library
        // translates for the locale: the locale comes first, and the error
        // number is the one that the close left.
        pending_errno = errno;
        write_error_pending = 1;
        use_environment_locale();
        report_write_error();
    }
    if (close_and_check_stream(stderr) != 0)
        _exit(failure_status);
}

void report_pending_write_error() {
    if (write_error_pending != 0)
        report_write_error();
}
