// Stack that one "(" of nesting takes, against the allowance in
// src/driver/stack_choice.h: each shape (bench/nesting_shapes.h) is evaluated
// at two depths on a thread whose stack was filled with a pattern first, and
// the bytes that the deeper run overwrote beyond the shallower, divided by
// the extra "(", are printed with the allowance; the status is 1 when a shape
// takes more. Run: build/bench/stack_per_level (in each build configuration,
// and under an emulator for another processor).
// Linked with -Wl,--wrap=exit, so that a run that ends the process ends only
// the thread.
#include "nesting_shapes.h"

#include "driver/stack_choice.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int) {
    pthread_exit(nullptr);
}

int main() {
    const size_t stack_size = size_t{256} << 20;
    auto *stack = static_cast<unsigned char *>(aligned_alloc(4096, stack_size));
    if (stack == nullptr)
        return 2;
    const int shallow = 10000;
    const int deep = 20000;
    bool within = true;
    for (const nesting_shape &shape : deepest_shapes) {
        size_t extra = 0;
        if (!extra_stack(shape.argv, shallow, deep, stack, stack_size, extra)) {
            fprintf(stderr, "stack_per_level: no thread\n");
            __real_exit(2);
        }
        double per_level = static_cast<double>(extra) / (deep - shallow);
        printf("%-52s %6.1f bytes per level\n", shape.name, per_level);
        within = within && per_level <= static_cast<double>(stack_bytes_per_level);
    }
    printf("%-52s %6zu bytes per level%s\n", "allowed", stack_bytes_per_level,
           within ? "" : ": exceeded");
    __real_exit(within ? 0 : 1);
}
