// Closing a stream while noting whether it held output not yet written: by
// __fpending where the C library has it, else by a flush before the close.
#ifndef COND_SUPPORT_PENDING_OUTPUT_H
#define COND_SUPPORT_PENDING_OUTPUT_H

#include "cond_config.h"

#include <stdio.h>

#if HAVE___FPENDING
#include <stdio_ext.h>

// Closes stream with fclose and returns its result, errno as fclose left it;
// *output_pending tells whether bytes were buffered and not yet written.
inline int close_noting_pending_output(FILE *stream, bool *output_pending) {
    *output_pending = __fpending(stream) != 0;
    return fclose(stream);
}
#else
// The same without a count of the buffered bytes: output is pending and lost
// when the flush before the close fails, which is then the result (EOF,
// errno as the flush left it) whatever the close gives; after a flush that
// succeeded nothing is pending.
int close_noting_pending_output(FILE *stream, bool *output_pending);
#endif

#endif
