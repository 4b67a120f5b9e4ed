/* The least that a run of cond does when a result depends on the locale: take
   the locale from the environment, close standard output and standard error
   at exit and check that nothing was lost, and exit. Benchmarks compare the
   runs that write a diagnostic against it. */

#include <errno.h>
#include <error.h>
#include <locale.h>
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
#ifndef FLOOR_WITHOUT_LOCALE
    setlocale(LC_ALL, "");
#endif
    atexit(close_outputs_at_exit);
    exit(0);
}
