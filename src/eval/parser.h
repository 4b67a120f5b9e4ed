// Reading the arguments as one expression: fixed rules for one to four
// arguments, a recursive-descent grammar beyond. Parsing and evaluation are
// one forward pass over the cursor.
#ifndef COND_EVAL_PARSER_H
#define COND_EVAL_PARSER_H

// Evaluates the count arguments from the cursor on (count >= 1) and returns
// the value; leaves the cursor after what it read.
bool eval_by_count(int count);

bool eval_count_one();
bool eval_count_two();
bool eval_count_three();
bool eval_general();

// One of the eleven binary operators, as a whole argument.
bool is_binary_op(const char *text);

// A dash pair whose letter names a unary operator; looks at two bytes only.
bool is_unary_op(const char *text);

#endif
