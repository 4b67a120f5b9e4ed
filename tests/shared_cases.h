// Tables of cases that tests at several levels run: the unit tests on the
// routines and the end-to-end tests on the program take their rows from here.
#ifndef COND_TESTS_SHARED_CASES_H
#define COND_TESTS_SHARED_CASES_H

#include <cstddef>
#include <string>
#include <vector>

// --- Integer operands.

struct valid_integer {
    std::string operand;
    std::string value_text; // what check_integer points at
    std::string number;     // the same value written plainly
};

// Valid operands in the C locale and in C.UTF-8.
const std::vector<valid_integer> &valid_integers();

struct invalid_integer {
    std::string operand;
    std::string quoted_in_c;     // how "invalid integer" shows it in the C locale
    std::string quoted_in_utf_8; // and in C.UTF-8
};

// Operands that are no valid integer in the C locale or in C.UTF-8.
const std::vector<invalid_integer> &invalid_integers();

struct integer_comparison {
    std::string left; // valid operands
    std::string right;
    int sign; // of left minus right
};

// Pairs of valid operands and the sign of their difference. Some are longer
// than one argument may be (the kernel takes 128 KiB): see fits_an_argument.
const std::vector<integer_comparison> &integer_comparisons();

// The kernel passes a string of up to this many bytes as one argument.
inline constexpr std::size_t longest_argument = 128 * 1024 - 1;

// --- Quoting in the "locale" style.

struct quoting_case {
    std::string operand;
    std::string quoted; // between the marks
};

// Escapes that mean the same in every locale.
const std::vector<quoting_case> &locale_independent_quoting();

// Bytes above 127 in the C locale, where none is printable.
const std::vector<quoting_case> &c_locale_quoting();

// UTF-8 characters: printable ones, and invalid, incomplete, overlong and
// unprintable sequences.
const std::vector<quoting_case> &utf_8_quoting();

// Operand lengths around slot 0's static 256-byte buffer: 253 plain bytes
// quote to 255 bytes and fit with the NUL; 254 and 255 need a heap buffer.
inline constexpr std::size_t static_slot_lengths[] = {253, 254, 255};

#endif
