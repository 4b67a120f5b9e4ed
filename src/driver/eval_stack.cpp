#include "driver/eval_stack.h"

#include "eval/parser.h"
#include "support/checked_alloc.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COND_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define COND_SANITIZED_BUILD 1
#endif
#endif

namespace {

// Each level of nesting costs at least one argument. Measured per level: about
// 100 to 130 bytes in an optimised build, up to 210 unoptimised, 250 to 550
// under AddressSanitizer with UndefinedBehaviorSanitizer. The margin costs
// little: pages of the stack that are never touched are never backed by memory.
#ifdef COND_SANITIZED_BUILD
constexpr size_t stack_bytes_per_argument = 2048;
#else
constexpr size_t stack_bytes_per_argument = 512;
#endif

// Room below the deepest group for an operator, the quoting of an operand and
// the C library's formatted output.
constexpr size_t stack_reserve_bytes = size_t{1} << 20;

struct eval_request {
    int count;
    bool value;
};

} // namespace

static void *run_eval_request(void *data) {
    auto *request = static_cast<eval_request *>(data);
    request->value = eval_by_count(request->count);
    return nullptr;
}

static size_t stack_size_for(int count) {
    auto arguments = static_cast<size_t>(count);
    if (arguments > (SIZE_MAX - stack_reserve_bytes) / stack_bytes_per_argument)
        report_memory_exhausted();
    return stack_reserve_bytes + arguments * stack_bytes_per_argument;
}

bool eval_with_room_for_nesting(int count) {
    if (count <= large_argument_count)
        return eval_by_count(count);

    // A thread of its own, since its stack size is ours to choose. An exit
    // inside the evaluation ends the whole process from that thread, exit
    // handlers included, as it would from the main one.
    eval_request request = {count, false};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0)
        report_memory_exhausted();
    if (pthread_attr_setstacksize(&attributes, stack_size_for(count)) != 0 ||
        pthread_create(&thread, &attributes, run_eval_request, &request) != 0)
        report_memory_exhausted();
    pthread_attr_destroy(&attributes);
    if (pthread_join(thread, nullptr) != 0)
        abort();
    return request.value;
}
