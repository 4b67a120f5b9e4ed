#include "eval/integer_operands.h"

#include "driver/cursor.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

int sign_of(int value) {
    return (value > 0) - (value < 0);
}

std::string digits(size_t count, char digit) {
    return std::string(count, digit);
}

struct valid_operand {
    std::string operand;
    std::string value_text; // what check_integer points at
    std::string number;     // the same value written plainly, for the end-to-end check
};

const std::vector<valid_operand> &valid_table() {
    static const std::vector<valid_operand> table = [] {
        std::vector<valid_operand> rows = {
            {"5", "5", "5"},
            {"+5", "5", "5"},
            {"-5", "-5", "-5"},
            {"-0", "-0", "0"},
            {"007", "007", "7"},
            {" \t5", "5", "5"},
            {"  -007  ", "-007  ", "-7"},
            {"5\t", "5\t", "5"},
            {" +5 ", "5 ", "5"},
            {"\t\t+0\t", "0\t", "0"},
        };
        std::string thirty = "123456789012345678901234567890";
        rows.push_back({thirty, thirty, thirty});
        std::string long_number = std::string("9").append(digits(99999, '0'));
        rows.push_back({" " + long_number, long_number, long_number});
        return rows;
    }();
    return table;
}

struct invalid_operand {
    std::string operand;
    std::string quoted_in_c;     // how the message shows it in the C locale
    std::string quoted_in_utf_8; // and in C.UTF-8
};

std::vector<invalid_operand> invalid_table() {
    std::vector<invalid_operand> rows = {
        {"", "`'", ""},
        {"-", "`-'", ""},
        {"+", "`+'", ""},
        {" ", "` '", ""},
        {"\t", "`\\t'", ""},
        {"+-5", "`+-5'", ""},
        {"-+5", "`-+5'", ""},
        {"--5", "`--5'", ""},
        {"++5", "`++5'", ""},
        {"- 5", "`- 5'", ""},
        {"+ 5", "`+ 5'", ""},
        {"1 2", "`1 2'", ""},
        {"5x", "`5x'", ""},
        {"x5", "`x5'", ""},
        {"0x10", "`0x10'", ""},
        {"1e3", "`1e3'", ""},
        {"1.0", "`1.0'", ""},
        {"1,000", "`1,000'", ""},
        {"\n5", "`\\n5'", ""},
        {"5\n", "`5\\n'", ""},
        {"\v5", "`\\v5'", ""},
        {"5\v", "`5\\v'", ""},
        {"\f5", "`\\f5'", ""},
        {"\r5", "`\\r5'", ""},
        {"5\r", "`5\\r'", ""},
        {" 5 x", "` 5 x'", ""},
        // Blanks are looked up per byte: no byte above 127 is blank, and a
        // multibyte space is not skipped either.
        {"\xa0"
         "5",
         "`\\2405'", ""},
        {"\xc2\xa0"
         "5",
         "`\\302\\2405'",
         "`\xc2\xa0"
         "5'"},
        {"5\xe3\x80\x80", "`5\\343\\200\\200'", "`5\xe3\x80\x80'"},
    };
    for (invalid_operand &row : rows)
        if (row.quoted_in_utf_8.empty())
            row.quoted_in_utf_8 = row.quoted_in_c;
    return rows;
}

std::string message_for(const std::string &quoted) {
    return "cond: invalid integer " + quoted + "\n";
}

} // namespace

TEST(CheckInteger, ValidOperandGivesItsValueTextInsideTheOperand) {
    for (const char *locale : both_locales) {
        locale_scope in(locale);
        if (!in.active())
            ADD_FAILURE() << "locale " << locale << " is not available";
        for (const valid_operand &row : valid_table()) {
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
        for (const valid_operand &row : valid_table()) {
            SCOPED_TRACE(std::string(locale) + " operand [" + row.operand.substr(0, 40) + "]");
            run_result r = run_cond_in(locale, {"cond", row.operand, "-eq", row.number});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "");
            r = run_cond_in(locale, {"cond", row.number, "-ne", row.operand});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(CheckInteger, InvalidOperandIsReportedWhole) {
    for (const char *locale : both_locales) {
        bool utf_8 = std::string(locale) == "C.UTF-8";
        for (const invalid_operand &row : invalid_table()) {
            SCOPED_TRACE(std::string(locale) + " operand [" + row.operand + "]");
            std::string expected = message_for(utf_8 ? row.quoted_in_utf_8 : row.quoted_in_c);
            for (const auto &argv : std::vector<std::vector<std::string>>{
                     {"cond", row.operand, "-eq", "0"}, {"cond", "0", "-le", row.operand}}) {
                run_result r = run_cond_in(locale, argv);
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.err, expected);
                EXPECT_EQ(r.out, "");
            }
        }
    }
}

TEST(CheckIntegerDeathTest, InvalidOperandEndsTheProcess) {
    static char program[] = "cond";
    static char *args[] = {program, nullptr};
    cursor = {args, 1, 1};
    EXPECT_EXIT(check_integer("5x"), testing::ExitedWithCode(2), "^cond: invalid integer `5x'\n$");
    EXPECT_EXIT(check_integer(" 1 2 "), testing::ExitedWithCode(2),
                "^cond: invalid integer ` 1 2 '\n$");
    EXPECT_EXIT(check_integer(""), testing::ExitedWithCode(2), "^cond: invalid integer `'\n$");
}

TEST(CompareIntegerStrings, SignFollowsTheMathematicalValue) {
    struct row {
        std::string left;
        std::string right;
        int sign;
    };
    std::string two_to_64 = "18446744073709551616";
    std::string two_to_64_less_1 = "18446744073709551615";
    std::string million_nines = digits(1000000, '9');
    std::string ten_to_million = std::string("1").append(digits(1000000, '0'));
    const std::vector<row> table = {
        {"-0", "0", 0},
        {"0", "-0", 0},
        {"-000", "000", 0},
        {"-0", "-0", 0},
        {"007", "7", 0},
        {"5 ", "5", 0},
        {"-5 ", "-5", 0},
        {"12 ", "123", -1},
        {"10", "9", 1},
        {"3", "21", -1},
        {"-12", "-3", -1},
        {"-3", "-21", 1},
        {"-10", "-9", -1},
        {"123", "129", -1},
        {"-123", "-129", 1},
        {"-1", "0", -1},
        {"0", "-1", 1},
        {"-1", "-0", -1},
        {"-0", "-1", 1},
        {"1", "-0", 1},
        {digits(23, '9'), std::string("1").append(digits(23, '0')), -1},
        {two_to_64, two_to_64_less_1, 1},
        {"-" + two_to_64, "-" + two_to_64_less_1, -1},
        {"0", "0", 0},
        {"0000", "0", 0},
        {"-0000 ", "00\t", 0},
        {"5", "5\t", 0},
        {"9", "10", -1},
        {ten_to_million, million_nines, 1},
        {"-" + ten_to_million, "-" + million_nines, -1},
        {digits(1000, '0') + million_nines, million_nines, 0},
        {million_nines + "8", million_nines + "9", -1},
        {"-" + million_nines, ten_to_million, -1},
        {"-000", ten_to_million, -1},
        {"-" + ten_to_million, "-0", -1},
    };
    for (const row &r : table) {
        SCOPED_TRACE(testing::Message()
                     << "[" << r.left.substr(0, 30) << "] vs [" << r.right.substr(0, 30) << "]");
        EXPECT_EQ(sign_of(compare_integer_strings(r.left.c_str(), r.right.c_str())), r.sign);
        EXPECT_EQ(sign_of(compare_integer_strings(r.right.c_str(), r.left.c_str())), -r.sign);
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
        std::fill(buffer, buffer + decimal_buffer_size, 'x');
        const char *text = format_decimal(r.value, buffer);
        EXPECT_EQ(std::string(text), r.text);
        EXPECT_EQ(text, buffer + (decimal_buffer_size - 1 - r.text.size()));
        EXPECT_EQ(buffer[decimal_buffer_size - 1], '\0');
    }
    char buffer[decimal_buffer_size];
    EXPECT_EQ(format_decimal(UINT64_MAX, buffer), buffer);
    EXPECT_LT(compare_integer_strings(format_decimal(UINT64_MAX, buffer), "18446744073709551616"),
              0);
}
