// Built only where the C library has no error() (musl, the BSDs, macOS).
#include "support/error_report.h"

#include "driver/cursor.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// With an empty argument vector there is no name, and glibc's error() shows
// an empty one: the same bytes here.
static const char *program_name() {
    if (cursor.args == nullptr || cursor.args[0] == nullptr)
        return "";
    return cursor.args[0];
}

void error(int status, int errnum, const char *format, ...) {
    fputs(program_name(), stderr);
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
