// Binary operators: integer, file and string comparisons.
#ifndef COND_EVAL_BINARY_OPS_H
#define COND_EVAL_BINARY_OPS_H

// Evaluates the binary form at the cursor and moves the cursor past it. With
// left_is_length the cursor is at "-l" and the left operand is the byte length
// of the string after it. A right "-l STRING" is taken when two arguments
// follow the operator.
bool apply_binary_op(bool left_is_length);

#endif
