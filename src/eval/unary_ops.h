// Unary operators: file predicates, string tests and "-t".
#ifndef COND_EVAL_UNARY_OPS_H
#define COND_EVAL_UNARY_OPS_H

// Evaluates the operator at the cursor (a dash pair that is_unary_op accepts)
// with its operand, and moves the cursor past both. "-N" and "-o" have no
// predicate: they are false and consume nothing.
bool apply_unary_op();

#endif
