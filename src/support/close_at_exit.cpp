#include "support/close_at_exit.h"

#include "support/checked_alloc.h"
#include "support/environment_locale.h"
#include "support/error_report.h"
#include "support/pending_output.h"

#include <errno.h>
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

void close_outputs_at_exit() {
    if (close_and_check_stream(stdout) != 0) {
        // error() appends the system's text for the error number, which the C
        // library translates for the locale: the locale comes first, and the
        // error number is the one that the close left.
        int close_errno = errno;
        use_environment_locale();
        error(0, close_errno, "%s", "write error");
        _exit(failure_status);
    }
    if (close_and_check_stream(stderr) != 0)
        _exit(failure_status);
}
