// Heap allocation that never hands a failure back to the caller.
#ifndef COND_SUPPORT_CHECKED_ALLOC_H
#define COND_SUPPORT_CHECKED_ALLOC_H

#include <stddef.h>

// Exit status of the support code's failure exits. Starts at 1; main sets it to 2.
extern int failure_status;

// Like malloc and realloc, but a null result for a non-zero count ends the run
// with "memory exhausted" and failure_status.
void *checked_malloc(size_t byte_count);
void *checked_realloc(void *block, size_t byte_count);

[[noreturn]] void report_memory_exhausted();

#endif
