// Reading the arguments as one expression: fixed rules for one to four
// arguments, a recursive-descent grammar beyond. Parsing and evaluation are
// one forward pass over the cursor.
#ifndef COND_EVAL_PARSER_H
#define COND_EVAL_PARSER_H

// Evaluates the count arguments from the cursor on (count >= 1) and returns
// the value; leaves the cursor after what it read.
bool eval_by_count(int count);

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

#endif
