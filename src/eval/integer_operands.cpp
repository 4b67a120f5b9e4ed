#include "eval/integer_operands.h"

#include "eval/cursor.h"
#include "support/environment_locale.h"
#include "support/quoting.h"

#include <ctype.h>

static bool is_digit(char byte) {
    return byte >= '0' && byte <= '9';
}

// Blank is a per-byte class of the locale. No locale can make a digit blank or
// take space and tab out of the class, so those bytes are decided without it;
// every other byte, the signs included, is the locale's to class. The
// terminating NUL is no byte of the operand: it ends the scan.
static bool is_blank(char byte) {
    if (byte == '\0')
        return false;
#ifndef COND_CLASSIFY_EVERY_BYTE // the tests' reference asks the locale for every byte
    if (byte == ' ' || byte == '\t')
        return true;
    if (is_digit(byte))
        return false;
#endif
    use_environment_character_classes();
    return isblank(static_cast<unsigned char>(byte)) != 0;
}

const char *check_integer(const char *text) {
    const char *scan = text;
    while (is_blank(*scan))
        scan++;
    const char *value = scan;
    if (*scan == '+')
        value = ++scan;
    else if (*scan == '-')
        scan++;
    if (!is_digit(*scan))
        parse_failure("invalid integer %s", quote_operand(text));
    while (is_digit(*scan))
        scan++;
    while (is_blank(*scan))
        scan++;
    if (*scan != '\0')
        parse_failure("invalid integer %s", quote_operand(text));
    return value;
}

static const char *skip_zeros(const char *text) {
    while (*text == '0')
        text++;
    return text;
}

static size_t digit_run_length(const char *text) {
    size_t length = 0;
    while (is_digit(text[length]))
        length++;
    return length;
}

// Compares two magnitudes without sign or leading zeros. More significant
// digits means larger; with as many, the first differing digit decides.
static int compare_magnitudes(const char *left, const char *right) {
    while (*left == *right && is_digit(*left)) {
        left++;
        right++;
    }
    int difference = static_cast<unsigned char>(*left) - static_cast<unsigned char>(*right);
    size_t left_run = digit_run_length(left);
    size_t right_run = digit_run_length(right);
    if (left_run != right_run)
        return left_run > right_run ? 1 : -1;
    if (left_run == 0)
        return 0;
    return difference;
}

int compare_integer_strings(const char *left, const char *right) {
    bool left_negative = *left == '-';
    bool right_negative = *right == '-';

    if (left_negative && !right_negative) {
        if (is_digit(*skip_zeros(left + 1)))
            return -1;
        return is_digit(*skip_zeros(right)) ? -1 : 0;
    }
    if (right_negative && !left_negative) {
        if (is_digit(*skip_zeros(right + 1)))
            return 1;
        return is_digit(*skip_zeros(left)) ? 1 : 0;
    }
    if (left_negative)
        return compare_magnitudes(skip_zeros(right + 1), skip_zeros(left + 1));
    return compare_magnitudes(skip_zeros(left), skip_zeros(right));
}

char *format_decimal(uint64_t value, char *buffer) {
    char *digit = buffer + decimal_buffer_size - 1;
    *digit = '\0';
    do {
        *--digit = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return digit;
}
