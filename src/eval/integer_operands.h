// Decimal operands of any length: validation, exact comparison, formatting.
#ifndef COND_EVAL_INTEGER_OPERANDS_H
#define COND_EVAL_INTEGER_OPERANDS_H

#include <stddef.h>
#include <stdint.h>

// Room for the 20 digits of the largest 64-bit count and a NUL.
inline constexpr size_t decimal_buffer_size = 21;

// Returns the value text of a valid operand: past leading blanks and a "+",
// a "-" kept, trailing blanks left in place. An invalid operand ends the run
// with "invalid integer ...".
const char *check_integer(const char *text);

// Compares two value texts by their mathematical value: negative, zero or
// positive. Works digit by digit, so any length compares exactly.
int compare_integer_strings(const char *left, const char *right);

// Writes value in decimal so that its digits end at buffer[20], which gets the
// NUL; returns the first digit.
char *format_decimal(uint64_t value, char *buffer);

#endif
