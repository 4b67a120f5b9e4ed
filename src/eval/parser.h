// Reading the arguments as one expression: fixed rules for one to four
// arguments, a recursive-descent grammar beyond. Parsing and evaluation are
// one forward pass over the cursor.
#ifndef COND_EVAL_PARSER_H
#define COND_EVAL_PARSER_H

// Evaluates the count arguments from the cursor on (count >= 1) and returns
// the value; leaves the cursor after what it read.
bool eval_by_count(int count);

#endif
