/*
 * Builds argument vectors of nested groups and measures how much stack evaluating them takes. Each
 * vector is loaded into the global cursor, then evaluated on a thread whose stack is a caller's
 * buffer filled beforehand with a pattern. Differencing a deep and a shallow run cancels the cost
 * that both share. The cursor and the buffer are shared state, so runs must not overlap.
 */
#include "nesting_shapes.h"

#include "eval/cursor.h"
#include "eval/parser.h"

#include <pthread.h>

#include <cstring>

std::vector<std::string> nested(int depth, const std::vector<std::string> &inner, int closing) {
    std::vector<std::string> argv = {"cond"};
    argv.insert(argv.end(), static_cast<size_t>(depth), "(");
    argv.insert(argv.end(), inner.begin(), inner.end());
    argv.insert(argv.end(), static_cast<size_t>(closing), ")");
    return argv;
}

std::vector<std::string> plain_nesting(int levels) {
    return nested(levels, {"x", "-a", "y"}, levels);
}

// For levels 2 this gives "cond ( x -a ( ) -a y ) )": the ")" inside the chain is additional to
// the levels closing ones.
std::vector<std::string> three_rule_chain(int levels) {
    std::vector<std::string> argv = {"cond", "(", "x"};
    for (int k = 1; k < levels; k++)
        argv.insert(argv.end(), {"-a", "(", ")"});
    argv.insert(argv.end(), {"-a", "y"});
    argv.insert(argv.end(), static_cast<size_t>(levels), ")");
    return argv;
}

// Each repeat opens two groups, so levels must be even: 4 gives two repeats and four closing ")",
// while 5 would still open only four.
std::vector<std::string> alternating_four_rule(int levels) {
    std::vector<std::string> argv = {"cond"};
    for (int k = 0; k < levels / 2; k++)
        argv.insert(argv.end(), {"(", "!", "x", "-a", "(", ")", "-a"});
    argv.emplace_back("y");
    argv.insert(argv.end(), static_cast<size_t>(levels), ")");
    return argv;
}

const nesting_shape deepest_shapes[3] = {
    {"nesting", plain_nesting},
    {"three-argument rule chain", three_rule_chain},
    {"group alternating with the four-argument rule", alternating_four_rule},
};

namespace {

constexpr unsigned char stack_pattern = 0xa5;

void *evaluate(void *) {
    eval_by_count(cursor.arg_count - 1);
    return nullptr;
}

bool stack_taken(const std::vector<std::string> &argv, unsigned char *stack, size_t size,
                 size_t &taken) {
    std::vector<std::string> words = argv;
    std::vector<char *> args;
    for (std::string &word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    cursor.args = args.data();
    cursor.arg_count = static_cast<int>(words.size());
    cursor.next_arg = 1;
    std::memset(stack, stack_pattern, size);
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    bool ran = pthread_attr_setstack(&attributes, stack, size) == 0 &&
               pthread_create(&thread, &attributes, evaluate, nullptr) == 0 &&
               pthread_join(thread, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    size_t untouched = 0;
    // The stack grows down from the buffer's high end, so the unbroken pattern at the low end was
    // never reached: 1000 bytes with 300 intact means 700 taken.
    while (untouched < size && stack[untouched] == stack_pattern)
        untouched++;
    taken = size - untouched;
    return ran;
}

} // namespace

bool extra_stack(std::vector<std::string> (*shape)(int levels), int shallow, int deep,
                 unsigned char *stack, size_t size, size_t &extra) {
    size_t at_shallow = 0;
    size_t at_deep = 0;
    if (!stack_taken(shape(deep), stack, size, at_deep) ||
        !stack_taken(shape(shallow), stack, size, at_shallow))
        return false;
    // Unsigned, so the deep run must take at least as much as the shallow one.
    extra = at_deep - at_shallow;
    return true;
}
