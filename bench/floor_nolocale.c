/* The floor of a run that needs no locale, the physical limit of cond: what
   bench/floor.c does without taking the locale from the environment. Close
   standard output and standard error at exit, check that nothing was lost,
   and exit. */

#include <errno.h>
#include <error.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <unistd.h>

static int close_and_check_stream(FILE *stream) {
    int output_pending = __fpending(stream) != 0;
    int had_error = ferror(stream) != 0;
    int close_failed = fclose(stream) != 0;

    if (had_error || (close_failed && (output_pending || errno != EBADF))) {
        if (!close_failed)
            errno = 0;
        return EOF;
    }
    return 0;
}

static void close_outputs_at_exit(void) {
    if (close_and_check_stream(stdout) != 0) {
        error(0, errno, "%s", "write error");
        _exit(2);
    }
    if (close_and_check_stream(stderr) != 0)
        _exit(2);
}

int main(void) {
    atexit(close_outputs_at_exit);
    exit(0);
}
