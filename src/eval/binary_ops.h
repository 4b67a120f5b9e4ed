// Binary operators: integer, file and string comparisons, and the table that
// names them, which the parser asks whether an argument is one.
#ifndef COND_EVAL_BINARY_OPS_H
#define COND_EVAL_BINARY_OPS_H

// The eleven binary operators, named by what they compare, and none for any
// other argument.
enum class binary_op {
    none,
    string_equal,     // =
    string_differs,   // !=
    newer,            // -nt
    older,            // -ot
    same_file,        // -ef
    equal,            // -eq
    not_equal,        // -ne
    less,             // -lt
    less_or_equal,    // -le
    greater,          // -gt
    greater_or_equal, // -ge
};

// The binary operator that text is as a whole argument, or binary_op::none.
binary_op classify_binary_op(const char *text);

// Evaluates the binary form at the cursor and moves the cursor past it. With
// left_is_length the cursor is at "-l" and the left operand is the byte length
// of the string after it. A right "-l STRING" is taken when two arguments
// follow the operator.
bool apply_binary_op(bool left_is_length);

#endif
