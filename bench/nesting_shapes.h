// Argument vectors of nested groups, and the probe that measures the stack
// that one level of them takes in this build: bench/stack_per_level prints
// what it measures, and the tests (StackPerLevel) check it against the
// allowance in src/driver/stack_choice.h; both build their vectors here.
#ifndef COND_BENCH_NESTING_SHAPES_H
#define COND_BENCH_NESTING_SHAPES_H

#include <cstddef>
#include <string>
#include <vector>

// "cond", depth times "(", the inner arguments, closing times ")".
std::vector<std::string> nested(int depth, const std::vector<std::string> &inner, int closing);

// levels groups around "x -a y".
std::vector<std::string> plain_nesting(int levels);

// "( x -a ( ) -a ( ) ... -a y ) ... )": every group's contents end three
// arguments on, at the ")" that opens the next level's contents, so each
// level goes through the three-argument rule into the general grammar.
std::vector<std::string> three_rule_chain(int levels);

// "( ! x -a ( ) -a" repeated: a group whose contents the four-argument rule
// reads, "!" first, through the three-argument rule into the general
// grammar, alternating with a group that the general grammar reads.
std::vector<std::string> alternating_four_rule(int levels);

// The three shapes of the deepest frames per level, which the allowance
// covers.
struct nesting_shape {
    const char *name;
    std::vector<std::string> (*argv)(int levels);
};
extern const nesting_shape deepest_shapes[3];

// The stack that evaluating shape at deep levels takes beyond evaluating it
// at shallow ones, in place, on a thread whose stack is the size bytes at
// stack: each run fills the stack with a pattern first and counts the bytes
// that it overwrote. False when no thread could be had.
bool extra_stack(std::vector<std::string> (*shape)(int levels), int shallow, int deep,
                 unsigned char *stack, size_t size, size_t &extra);

#endif
