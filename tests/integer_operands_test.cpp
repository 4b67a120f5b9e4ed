/*
 * Tests the integer operands at two levels: by calling check_integer, compare_integer_strings and
 * format_decimal directly, and by running whole command lines through expect_cases. The rows come
 * from the shared case tables, and the operand tests repeat them in each of both_locales.
 * Comparison tests pass their operands through check_integer first, since the comparison works on
 * the value text that it returns.
 */
#include "eval/integer_operands.h"

#include "eval/cursor.h"
#include "harness.h"
#include "shared_cases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Reduces a result to -1, 0 or 1, since only the sign of a comparison is checked: -7 gives 0 - 1 =
// -1.
int sign_of(int value) {
    return (value > 0) - (value < 0);
}

std::string message_for(const std::string &quoted) {
    return "cond: invalid integer " + quoted + "\n";
}

} // namespace

TEST(CheckInteger, ValidOperandGivesItsValueTextInsideTheOperand) {
    for (const char *locale : both_locales) {
        locale_scope in(locale);
        // ADD_FAILURE records the failure without leaving the test, so the rows still run.
        if (!in.active())
            ADD_FAILURE() << "locale " << locale << " is not available";
        for (const valid_integer &row : valid_integers()) {
            SCOPED_TRACE(std::string(locale) + " operand [" + row.operand.substr(0, 40) + "]");
            const char *value = check_integer(row.operand.c_str());
            EXPECT_EQ(std::string(value), row.value_text);
            // Not a copy: the value text is the tail of the operand's own bytes.
            EXPECT_EQ(value, row.operand.c_str() + row.operand.size() - row.value_text.size());
        }
    }
}

TEST(CheckInteger, ValidOperandCompareEndToEnd) {
    for (const char *locale : both_locales) {
        for (const valid_integer &row : valid_integers()) {
            SCOPED_TRACE(std::string(locale) + " operand [" + row.operand.substr(0, 40) + "]");
            // Both rows state that the two numbers are equal: "-eq" is then true (status 0) and
            // "-ne" false (status 1). Swapping the sides sends the operand through the left and
            // the right position.
            expect_cases({
                {{"cond", row.operand, "-eq", row.number}, 0, "", environment_in(locale)},
                {{"cond", row.number, "-ne", row.operand}, 1, "", environment_in(locale)},
            });
        }
    }
}

const char *const integer_comparison_ops[] = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};

// Through every comparison, on either side.
TEST(CheckInteger, InvalidOperandIsReportedWhole) {
    for (const char *locale : both_locales) {
        bool utf_8 = std::string(locale) == "C.UTF-8";
        for (const invalid_integer &row : invalid_integers()) {
            SCOPED_TRACE(std::string(locale) + " operand [" + row.operand + "]");
            // The message quotes the operand as the locale can show it, so a row carries one form
            // for UTF-8 and one for C.
            std::string expected = message_for(utf_8 ? row.quoted_in_utf_8 : row.quoted_in_c);
            for (const char *op : integer_comparison_ops) {
                // The other side is a plain "0", so the diagnostic can come only from the row's
                // operand.
                expect_cases({
                    {{"cond", row.operand, op, "0"}, 2, expected, environment_in(locale)},
                    {{"cond", "0", op, row.operand}, 2, expected, environment_in(locale)},
                });
            }
        }
    }
}

TEST(CheckIntegerDeathTest, InvalidOperandEndsTheProcess) {
    static char program[] = "cond";
    // Static because cursor outlives the body of this test and is given this array.
    static char *args[] = {program, nullptr};
    cursor = {args, 1, 1};
    // EXPECT_EXIT runs the call in a child process, so its exit does not end the test program. The
    // "^" and "$" keep any other output from passing unnoticed.
    EXPECT_EXIT(check_integer("5x"), testing::ExitedWithCode(2), "^cond: invalid integer `5x'\n$");
    EXPECT_EXIT(check_integer(" 1 2 "), testing::ExitedWithCode(2),
                "^cond: invalid integer ` 1 2 '\n$");
    EXPECT_EXIT(check_integer(""), testing::ExitedWithCode(2), "^cond: invalid integer `'\n$");
}

// The operands go through check_integer first, which gives most of them back
// as they are and drops leading blanks and a "+" from the others.
TEST(CompareIntegerStrings, SignFollowsTheMathematicalValue) {
    for (const integer_comparison &r : integer_comparisons()) {
        SCOPED_TRACE(testing::Message()
                     << "[" << r.left.substr(0, 30) << "] vs [" << r.right.substr(0, 30) << "]");
        const char *left = check_integer(r.left.c_str());
        const char *right = check_integer(r.right.c_str());
        EXPECT_EQ(sign_of(compare_integer_strings(left, right)), r.sign);
        // Swapping the operands has to flip the sign, and leave 0 as it is for equal values.
        EXPECT_EQ(sign_of(compare_integer_strings(right, left)), -r.sign);
    }
}

TEST(CompareIntegerStrings, PlusSignIsDroppedBeforeComparing) {
    std::string plus = "+5";
    std::string plain = "5";
    EXPECT_EQ(compare_integer_strings(check_integer(plus.c_str()), check_integer(plain.c_str())),
              0);
}

TEST(FormatDecimal, DigitsEndAtTheLastByteOfTheBuffer) {
    struct row {
        std::uint64_t value;
        std::string text;
    };
    const std::vector<row> table = {
        {0, "0"},
        {10, "10"},
        {1000000, "1000000"},
        {UINT64_MAX, "18446744073709551615"},
    };
    for (const row &r : table) {
        SCOPED_TRACE(r.text);
        char buffer[decimal_buffer_size];
        // Filled with 'x' so that the terminator checked below must have been written by
        // format_decimal, not left there by chance.
        std::fill(buffer, buffer + decimal_buffer_size, 'x');
        const char *text = format_decimal(r.value, buffer);
        EXPECT_EQ(std::string(text), r.text);
        // The digits are right-aligned before the terminator. With the 21 bytes that the check
        // after the loop implies, "10" starts at index 21 - 1 - 2 = 18.
        EXPECT_EQ(text, buffer + (decimal_buffer_size - 1 - r.text.size()));
        EXPECT_EQ(buffer[decimal_buffer_size - 1], '\0');
    }
    char buffer[decimal_buffer_size];
    // The largest value has 20 digits, which with the terminator fill the buffer exactly, so the
    // text starts at its first byte.
    EXPECT_EQ(format_decimal(UINT64_MAX, buffer), buffer);
    // The right side is one more than a 64-bit integer can hold. Both texts have 20 digits and
    // differ only in the last, 5 against 6.
    EXPECT_LT(compare_integer_strings(format_decimal(UINT64_MAX, buffer), "18446744073709551616"),
              0);
}
