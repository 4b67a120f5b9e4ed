#include "support/checked_alloc.h"

#include "support/close_at_exit.h"
#include "support/diagnostic_line.h"

#include <stdlib.h>

int failure_status = 1;
volatile sig_atomic_t failure_being_reported = 0;

void *checked_malloc(size_t byte_count) {
    void *block = malloc(byte_count);
    // malloc(0) may return null without having failed, so the count is checked too.
    if (block == nullptr && byte_count != 0)
        report_memory_exhausted();
    return block;
}

void *checked_realloc(void *block, size_t byte_count) {
    void *resized = realloc(block, byte_count);
    if (resized == nullptr && byte_count != 0)
        report_memory_exhausted();
    return resized;
}

void report_memory_exhausted() {
    if (!failure_being_reported)
        write_diagnostic_line("memory exhausted", nullptr);
    // Run out in the exit-time close itself, which the exit below would not
    // run again: its line still comes out.
    report_pending_write_error();
    // The exit-time close still runs, and still checks both streams.
    exit(failure_status);
}
