// Closing standard output and standard error at exit, so that lost output
// turns into a failed run.
#ifndef COND_SUPPORT_CLOSE_AT_EXIT_H
#define COND_SUPPORT_CLOSE_AT_EXIT_H

#include <stdio.h>

// Closes stream. Returns 0 when nothing was lost, EOF otherwise; on EOF errno
// holds the system error, or 0 when there is none to report.
int close_and_check_stream(FILE *stream);

// Exit handler: closes stdout, then stderr. Ends the process with
// _exit(failure_status) when either cannot be closed cleanly.
void close_outputs_at_exit();

// Where the exit handler found standard output's close failed and the stack
// ran out before its line (in the loading of the locale for the system's
// text), writes that line, in the locale then in force, and ends the process
// as the handler would; else returns.
void report_pending_write_error();

#endif
