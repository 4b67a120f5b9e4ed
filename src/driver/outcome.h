// The run after start-up: the expression's value, left-over arguments, and
// the exit status that they give.
#ifndef COND_DRIVER_OUTCOME_H
#define COND_DRIVER_OUTCOME_H

// Fills the cursor with the argument vector, evaluates the expression and
// exits with the status it gives: 1 for no expression, 0 or 1 for its value,
// 2 with "extra argument ..." when arguments are left over. Every failure on
// the way ends the run where it is found.
[[noreturn]] void exit_with_expression_status(int arg_count, char **args);

#endif
