/*
 * Supplies the integer and quoting test data as tables of inputs with their expected results. Each
 * function builds its table on the first call and then returns a reference to that same table, so
 * callers share it and cannot change it. Tables with very long numbers or filled-in columns are
 * put together in a lambda that runs once. The quoting tables hold the escaped text without
 * surrounding marks, which the user of a row adds, and they are split by the locale in which their
 * rows hold.
 */
#include "shared_cases.h"

// Each row has the operand, then the operand without leading blanks and plus sign, then its plain
// value. The middle form keeps leading zeros and trailing blanks: "  -007  " gives "-007  " and
// then "-7". Negative zero keeps its sign in the middle form and loses it in the last.
const std::vector<valid_integer> &valid_integers() {
    static const std::vector<valid_integer> table = [] {
        std::vector<valid_integer> rows = {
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
        // A 9 and 99999 zeros make 100,000 digits, far beyond any built-in integer type, so the
        // number has to be handled as text.
        std::string long_number = std::string("9").append(99999, '0');
        rows.push_back({" " + long_number, long_number, long_number});
        return rows;
    }();
    return table;
}

// Only spaces and tabs may surround a number, so a newline, vertical tab, form feed or carriage
// return makes it invalid. The expected quotation shows the whole operand, leading blanks
// included. Literals such as "\xa0" "5" are split because the digit would otherwise be read as
// part of the hexadecimal escape.
const std::vector<invalid_integer> &invalid_integers() {
    static const std::vector<invalid_integer> table = [] {
        std::vector<invalid_integer> rows = {
            {"", "`'", ""},
            {"-", "`-'", ""},
            {"+", "`+'", ""},
            {" ", "` '", ""},
            {"\t", "`\\t'", ""},
            {"x", "`x'", ""},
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
            {"1.5", "`1.5'", ""},
            {"1,000", "`1,000'", ""},
            {"\n5", "`\\n5'", ""},
            {"5\n", "`5\\n'", ""},
            {"\v5", "`\\v5'", ""},
            {"5\v", "`5\\v'", ""},
            {"\f5", "`\\f5'", ""},
            {"\r5", "`\\r5'", ""},
            {"5\r", "`5\\r'", ""},
            {" 5 x", "` 5 x'", ""},
            // Blanks are looked up per byte: no byte above 127 is blank, and
            // a multibyte space is not skipped either.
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
        // Most rows quote alike in both locales and leave the last column empty, to be copied
        // here. Empty cannot be mistaken for a real quotation, since even an empty operand is
        // quoted as two marks.
        for (invalid_integer &row : rows)
            if (row.quoted_in_utf_8.empty())
                row.quoted_in_utf_8 = row.quoted_in_c;
        return rows;
    }();
    return table;
}

// The last column is the sign of the comparison of left with right. Blanks, leading zeros, a plus
// sign and the sign of zero must not count: "12 " has as many characters as "123" but one digit
// fewer, so it is smaller.
const std::vector<integer_comparison> &integer_comparisons() {
    static const std::vector<integer_comparison> table = [] {
        // These neighbours lie on either side of the unsigned 64-bit limit, where fixed-width
        // arithmetic would wrap round to 0.
        std::string two_to_64 = "18446744073709551616";
        std::string two_to_64_less_1 = "18446744073709551615";
        std::string hundred_thousand = std::string("1").append(99999, '0'); // 10^99999
        std::string nines = std::string(99999, '9');                        // one digit fewer
        // The last zero is replaced by a 1, so this number has the same length as hundred_thousand
        // and differs only in its final digit.
        std::string just_above = hundred_thousand.substr(0, 99999) + "1";
        std::string million_nines = std::string(1000000, '9');
        // This has 1,000,001 digits, one more than million_nines, and is larger by exactly 1, so
        // the digit count alone decides.
        std::string ten_to_million = std::string("1").append(1000000, '0');
        return std::vector<integer_comparison>{
            {"-0", "0", 0},
            {"0", "-0", 0},
            {"-000", "000", 0},
            {"-0", "-0", 0},
            {"007", "7", 0},
            {"5", "05", 0},
            {"+5", "5", 0},
            {" 7\t", "7", 0},
            {"5 ", "5", 0},
            {"-5 ", "-5", 0},
            {"-5", "5", -1},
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
            {"123456789012345678901234567890", "1", 1},
            {std::string(23, '9'), std::string("1").append(23, '0'), -1},
            {two_to_64, two_to_64_less_1, 1},
            {"-" + two_to_64, "-" + two_to_64_less_1, -1},
            {"0", "0", 0},
            {"0000", "0", 0},
            {"-0000 ", "00\t", 0},
            {"5", "5\t", 0},
            {"9", "10", -1},
            {hundred_thousand, nines, 1},
            {just_above, hundred_thousand, 1},
            {"-" + hundred_thousand, "-" + nines, -1},
            {"000" + nines, nines, 0},
            {ten_to_million, million_nines, 1},
            {"-" + ten_to_million, "-" + million_nines, -1},
            {std::string(1000, '0') + million_nines, million_nines, 0},
            {million_nines + "8", million_nines + "9", -1},
            {"-" + million_nines, ten_to_million, -1},
            {"-000", ten_to_million, -1},
            {"-" + ten_to_million, "-0", -1},
        };
    }();
    return table;
}

// All bytes here are below 128, so the results are the same in the C and UTF-8 locales. The
// apostrophe is escaped as the closing mark, while the grave accent and the double quote are not.
const std::vector<quoting_case> &locale_independent_quoting() {
    static const std::vector<quoting_case> table = {
        {"", ""},
        {"plain", "plain"},
        {"it's", "it\\'s"},
        {"''", "\\'\\'"},
        {"a`b\"c", "a`b\"c"},
        {"a\nb", "a\\nb"},
        {"back\\slash", "back\\\\slash"},
        {"\\", "\\\\"},
        {"\t\r", "\\t\\r"},
        {"\\\t\r", "\\\\\\t\\r"},
        {"\a\b\v\f", "\\a\\b\\v\\f"},
        {"\x01", "\\001"},
        {"\x01\x7f", "\\001\\177"},
        {"\x1b[0m", "\\033[0m"},
        {"\x1f", "\\037"},
        {"\x7f", "\\177"},
        {"?\?=", "?\?="},
        {"{", "{"},
        {"#~ $&*;<=>[]^|?!%+,-./:@_", "#~ $&*;<=>[]^|?!%+,-./:@_"},
        {"--help", "--help"},
    };
    return table;
}

// In the C locale bytes above 127 are handled one by one: 0xe9 is 233, octal 351, and a two-byte
// character turns into two escapes.
const std::vector<quoting_case> &c_locale_quoting() {
    static const std::vector<quoting_case> table = {
        {"\xe9", "\\351"},
        {"caf\xc3\xa9", "caf\\303\\251"},
        {"\x80\xff", "\\200\\377"},
    };
    return table;
}

// A byte that starts no valid character is escaped alone, and reading resumes at the next byte. In
// the last row \xe9 becomes \351, the complete character after it survives, and the apostrophe
// gets its backslash.
const std::vector<quoting_case> &utf_8_quoting() {
    static const std::vector<quoting_case> table = {
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\xe9", "\\351"},                     // incomplete at the end
        {"\351a", "\\351a"},                   // invalid
        {"\xe9\xa9", "\\351\\251"},            // three-byte character cut short
        {"a\xf0\x9f\x98", "a\\360\\237\\230"}, // four-byte character cut short
        {"\xc0\xaf", "\\300\\257"},            // overlong form
        {"\xc2\x85", "\\302\\205"},            // valid but unprintable
        {"\xe9\xc3\xa9'", "\\351\xc3\xa9\\'"},
    };
    return table;
}
