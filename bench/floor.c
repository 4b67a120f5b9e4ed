/* The least that a run of cond does when a result depends on the locale: take
   the locale from the environment, close standard output and standard error
   at exit and check that nothing was lost, and exit. Benchmarks compare the
   runs that write a diagnostic against it. */

#include "cond_config.h"

#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#if HAVE_ERROR
#include <error.h>
#else
#include <string.h>
#endif
#if HAVE___FPENDING
#include <stdio_ext.h>
#endif

/* Where the C library lacks error or __fpending, what it would write and a
   replacement as cond's (src/support/pending_output.cpp). */
#if !HAVE_ERROR
static const char *program_name = "";

static void error(int status, int errnum, const char *format, const char *message) {
    (void)status;
    fputs(program_name, stderr);
    fputs(": ", stderr);
    fprintf(stderr, format, message);
    if (errnum != 0)
        fprintf(stderr, ": %s", strerror(errnum));
    putc('\n', stderr);
    fflush(stderr);
}
#endif

static int close_noting_pending_output(FILE *stream, int *output_pending) {
#if HAVE___FPENDING
    *output_pending = __fpending(stream) != 0;
    return fclose(stream);
#else
    int flush_errno;
    int closed;
    *output_pending = fflush(stream) != 0;
    flush_errno = errno;
    closed = fclose(stream);
    if (!*output_pending)
        return closed;
    errno = flush_errno;
    return EOF;
#endif
}

static int close_and_check_stream(FILE *stream) {
    int had_error = ferror(stream) != 0;
    int output_pending;
    int close_failed = close_noting_pending_output(stream, &output_pending) != 0;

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

int main(int arg_count, char **args) {
#if !HAVE_ERROR
    if (arg_count > 0)
        program_name = args[0];
#else
    (void)arg_count;
    (void)args;
#endif
#ifndef FLOOR_WITHOUT_LOCALE
    setlocale(LC_ALL, "");
#endif
    atexit(close_outputs_at_exit);
    exit(0);
}
