#include "support/checked_alloc.h"

#include "support/error_report.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

int failure_status = 1;
volatile sig_atomic_t failure_being_reported = 0;

void *checked_malloc(size_t byte_count) {
    void *block = malloc(byte_count);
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

static void write_memory_exhausted_line();

void report_memory_exhausted() {
    if (failure_being_reported)
        exit(failure_status);
    failure_being_reported = 1;
    write_memory_exhausted_line();
    // The exit-time close still runs, and still checks both streams.
    exit(failure_status);
}

// The line that error(failure_status, 0, "%s", "memory exhausted") writes, in
// one system call from the pieces as they are. Formatted output would need
// some 10 KiB of stack for a buffer on an unbuffered stream, which a run that
// has used up its memory may not have left: it would end without the line, or
// with half of it. Standard error is unbuffered, so nothing written before
// waits in the stream. A write that fails is as error()'s would be: the run
// ends with failure_status all the same.
static void write_memory_exhausted_line() {
    static const char message[] = ": memory exhausted\n";
    iovec pieces[2] = {
        {const_cast<char *>(reported_program_name), strlen(reported_program_name)},
        {const_cast<char *>(message), sizeof message - 1},
    };
    iovec *next = pieces;
    int left = 2;
    while (left > 0) {
        ssize_t written = writev(STDERR_FILENO, next, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        auto done = static_cast<size_t>(written);
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            next++;
            left--;
        }
        if (left > 0) {
            next->iov_base = static_cast<char *>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
}
