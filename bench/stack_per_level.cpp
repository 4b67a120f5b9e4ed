// Stack that one "(" of nesting takes, against the allowance in
// src/driver/stack_choice.h: each shape is evaluated at two depths on a
// thread whose stack was filled with a pattern first, and the bytes that the
// deeper run overwrote beyond the shallower, divided by the extra "(", are
// printed with the allowance; the status is 1 when a shape takes more. Run:
// build/bench/stack_per_level (in each build configuration, and under an
// emulator for another processor).
// Linked with -Wl,--wrap=exit, so that a run that ends the process ends only
// the thread.
#include "driver/stack_choice.h"
#include "eval/cursor.h"
#include "eval/parser.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" [[noreturn]] void __real_exit(int status);

namespace {

const size_t stack_size = size_t{256} << 20;
const unsigned char pattern = 0xa5;
unsigned char *stack_memory;
std::vector<std::string> words;
std::vector<char *> args;

void *evaluate(void *) {
    eval_by_count(cursor.arg_count - 1);
    return nullptr;
}

size_t stack_used(const std::vector<std::string> &argv) {
    words = argv;
    args.clear();
    for (std::string &word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    cursor.args = args.data();
    cursor.arg_count = static_cast<int>(words.size());
    cursor.next_arg = 1;
    memset(stack_memory, pattern, stack_size);
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstack(&attributes, stack_memory, stack_size) != 0 ||
        pthread_create(&thread, &attributes, evaluate, nullptr) != 0 ||
        pthread_join(thread, nullptr) != 0) {
        fprintf(stderr, "stack_per_level: no thread\n");
        __real_exit(2);
    }
    pthread_attr_destroy(&attributes);
    size_t untouched = 0;
    while (untouched < stack_size && stack_memory[untouched] == pattern)
        untouched++;
    return stack_size - untouched;
}

// levels groups around "x -a y".
std::vector<std::string> nesting(int levels) {
    std::vector<std::string> argv = {"cond"};
    argv.insert(argv.end(), static_cast<size_t>(levels), "(");
    argv.insert(argv.end(), {"x", "-a", "y"});
    argv.insert(argv.end(), static_cast<size_t>(levels), ")");
    return argv;
}

// "( x -a ( ) -a ( ) ...": each group read by the three-argument rule.
std::vector<std::string> three_rule_chain(int levels) {
    std::vector<std::string> argv = {"cond", "(", "x"};
    for (int k = 1; k < levels; k++)
        argv.insert(argv.end(), {"-a", "(", ")"});
    argv.insert(argv.end(), {"-a", "y"});
    argv.insert(argv.end(), static_cast<size_t>(levels), ")");
    return argv;
}

// "( ! x -a ( ) -a" repeated: a group whose contents the four-argument rule
// reads, "!" first, through the three-argument rule into the general
// grammar, alternating with a group that the general grammar reads.
std::vector<std::string> alternating_four_rule(int levels) {
    std::vector<std::string> argv = {"cond"};
    for (int k = 0; k < levels / 2; k++)
        argv.insert(argv.end(), {"(", "!", "x", "-a", "(", ")", "-a"});
    argv.emplace_back("y");
    argv.insert(argv.end(), static_cast<size_t>(levels), ")");
    return argv;
}

} // namespace

extern "C" [[noreturn]] void __wrap_exit(int) {
    pthread_exit(nullptr);
}

int main() {
    stack_memory = static_cast<unsigned char *>(aligned_alloc(4096, stack_size));
    if (stack_memory == nullptr)
        return 2;
    const struct {
        const char *name;
        std::vector<std::string> (*shape)(int);
    } shapes[] = {
        {"nesting", nesting},
        {"three-argument rule chain", three_rule_chain},
        {"group alternating with the four-argument \"!\" rule", alternating_four_rule},
    };
    const int shallow = 10000;
    const int deep = 20000;
    bool within = true;
    for (const auto &s : shapes) {
        size_t extra = stack_used(s.shape(deep)) - stack_used(s.shape(shallow));
        double per_level = static_cast<double>(extra) / (deep - shallow);
        printf("%-52s %6.1f bytes per level\n", s.name, per_level);
        within = within && per_level <= static_cast<double>(stack_bytes_per_level);
    }
    printf("%-52s %6zu bytes per level%s\n", "allowed", stack_bytes_per_level,
           within ? "" : ": exceeded");
    __real_exit(within ? 0 : 1);
}
