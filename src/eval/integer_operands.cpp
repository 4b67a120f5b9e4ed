#include "eval/integer_operands.h"

#include "driver/cursor.h"
#include "support/environment_locale.h"
#include "support/quoting.h"

#include <ctype.h>

static bool is_digit(char byte) {
    return byte >= '0' && byte <= '9';
}

// Blank is a per-byte class of the locale. Space and tab are blank in every
// locale, and the digits, the signs and the terminating NUL never are, so a
// plain operand is checked without the locale; any other byte needs it.
static bool is_blank(char byte) {
    if (byte == ' ' || byte == '\t')
        return true;
    if (is_digit(byte) || byte == '+' || byte == '-' || byte == '\0')
        return false;
    use_environment_locale();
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
