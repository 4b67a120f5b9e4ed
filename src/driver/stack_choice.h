// Where the expression is evaluated: every "(" is a level of recursion, so an
// argument vector can nest far deeper than a main stack under a small limit
// allows.
#ifndef COND_DRIVER_STACK_CHOICE_H
#define COND_DRIVER_STACK_CHOICE_H

// The value of the expression from the cursor, which holds at least one
// argument. Without a group it is evaluated here. With groups it runs under
// the stack guard: on the main stack when what the process can still give
// that stack holds the deepest nesting the arguments can reach, else on a
// thread whose stack is sized for that depth, and back on the main stack
// when no such thread can be had.
bool evaluate_expression();

#endif
