// Built only where the C library has no __fpending (macOS, the BSDs).
#include "support/pending_output.h"

#include <errno.h>

// fflush writes nothing and succeeds when nothing is buffered, so it fails
// only for output that was pending and could not be written: the case in
// which fclose, flushing the same bytes, would have failed with that error.
int close_noting_pending_output(FILE *stream, bool *output_pending) {
    *output_pending = fflush(stream) != 0;
    int flush_errno = errno;
    int closed = fclose(stream);
    if (!*output_pending)
        return closed;
    errno = flush_errno;
    return EOF;
}
