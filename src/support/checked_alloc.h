// Heap allocation that never hands a failure back to the caller.
#ifndef COND_SUPPORT_CHECKED_ALLOC_H
#define COND_SUPPORT_CHECKED_ALLOC_H

#include <signal.h>
#include <stddef.h>

// Exit status of the support code's failure exits. Starts at 1; main sets it to 2.
extern int failure_status;

// Set when a failed run starts to write its one diagnostic line. A stack that
// runs out after that (in the write or in the exit handlers) ends the run with
// failure_status and no second line.
extern volatile sig_atomic_t failure_being_reported;

// Like malloc and realloc, but a null result for a non-zero count ends the run
// with "memory exhausted" and failure_status.
void *checked_malloc(size_t byte_count);
void *checked_realloc(void *block, size_t byte_count);

// Ends the run with "memory exhausted" and failure_status; when a diagnostic
// is already on its way, with failure_status alone. A failed close of
// standard output whose line had not come yet still gets it.
[[noreturn]] void report_memory_exhausted();

#endif
