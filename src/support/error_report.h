// The C library's error(status, errnum, format, ...), or where the C library
// has none, a replacement that writes the same bytes and ends the run the
// same way.
#ifndef COND_SUPPORT_ERROR_REPORT_H
#define COND_SUPPORT_ERROR_REPORT_H

#include "cond_config.h"

#if HAVE_ERROR
#include <error.h>
#endif

// The program name that reports begin with: args[0], which the driver gives
// before anything can fail. Until then, and for a null name, it is empty, as
// glibc's is for an empty argument vector. The C library's error() names the
// program by the argv[0] it was started with, which is the same.
inline const char *reported_program_name = "";

inline void name_error_reports(const char *program_name) {
    reported_program_name = program_name != nullptr ? program_name : "";
}

#if !HAVE_ERROR
// Writes the program name, ": ", the message, then ": " and strerror(errnum)
// when errnum is not 0, and a newline to stderr, flushed; then exits with
// status when it is not 0. Unlike glibc's it leaves stdout alone: cond
// writes nothing there, and at exit it has been closed.
void error(int status, int errnum, const char *format, ...) __attribute__((format(printf, 3, 4)));
#endif

#endif
