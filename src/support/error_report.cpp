// Built only where the C library has no error() (musl, the BSDs, macOS).
#include "support/error_report.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void error(int status, int errnum, const char *format, ...) {
    fputs(reported_program_name, stderr);
    fputs(": ", stderr);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    if (errnum != 0) {
        fputs(": ", stderr);
        fputs(strerror(errnum), stderr);
    }
    putc('\n', stderr);
    fflush(stderr);
    if (status != 0)
        exit(status);
}
