// The diagnostic line end to end: its program-name prefix, and the quoted form
// of operands in the messages that quote, in the C and a UTF-8 locale.
#include "harness.h"
#include "shared_cases.h"
#include "test_locales.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char *const utf8_locale = "C.UTF-8";

// Each operand goes through both quoting messages: as the last argument of an
// unfinished expression and as a left-over argument.
void expect_quoted(const std::string &locale, const std::vector<quoting_case> &cases) {
    std::vector<cond_case> runs;
    for (const quoting_case &c : cases) {
        std::string shown = "`" + c.quoted + "'";
        runs.push_back({{"cond", "s", c.operand},
                        2,
                        "cond: missing argument after " + shown + "\n",
                        environment_in(locale)});
        runs.push_back({{"cond", "s", "-a", "t", c.operand},
                        2,
                        "cond: extra argument " + shown + "\n",
                        environment_in(locale)});
    }
    expect_cases(runs);
}

std::string repeated(char byte, std::size_t count) {
    return std::string(count, byte);
}

} // namespace

TEST(Diagnostics, LineIsProgramNameColonBlankMessageNewline) {
    SKIP_UNDER_A_WRAPPER(
        "it gives the program an argv[0] of its own, which is this test's subject");
    expect_cases({
        {{"cond", "s", "t"}, 2, "cond: missing argument after `t'\n"},
        {{"", "s", "t"}, 2, ": missing argument after `t'\n"},
        {{"", "-1", "x"}, 2, ": -1: unary operator expected\n"},
        {{"/some/dir/cond", "s", "t"}, 2, "/some/dir/cond: missing argument after `t'\n"},
        {{"/some/dir/cond", "s", "t", "u"}, 2, "/some/dir/cond: t: binary operator expected\n"},
        {{"./cond", "s", "-a", "t", "u"}, 2, "./cond: extra argument `u'\n"},
        {{"/some/dir/cond", "(", "s", "t", "u", "v", ")"},
         2,
         "/some/dir/cond: ')' expected, found t\n"},
        {{"/some/dir/cond", "s", "-a", "(", "t"}, 2, "/some/dir/cond: ')' expected\n"},
        // The program name is written as it is, never quoted.
        {{"my cond's\n\xe9", "s", "t"}, 2, "my cond's\n\xe9: missing argument after `t'\n"},
    });
}

TEST(Diagnostics, QuotingInTheCLocale) {
    std::vector<quoting_case> cases = locale_independent_quoting();
    cases.insert(cases.end(), c_locale_quoting().begin(), c_locale_quoting().end());
    expect_quoted("C", cases);
}

TEST(Diagnostics, QuotingInAUtf8Locale) {
    std::vector<quoting_case> cases = locale_independent_quoting();
    cases.insert(cases.end(), utf_8_quoting().begin(), utf_8_quoting().end());
    expect_quoted(utf8_locale, cases);
}

TEST(Diagnostics, QuotedFormsLongerThanTheStaticSlot) {
    std::vector<quoting_case> cases;
    char plain = 'a';
    for (std::size_t length : static_slot_lengths) {
        cases.push_back({repeated(plain, length), repeated(plain, length)});
        plain++;
    }
    cases.push_back({repeated('\'', 200), [] {
                         std::string escaped;
                         for (int k = 0; k < 200; k++)
                             escaped += "\\'";
                         return escaped;
                     }()});
    cases.push_back({repeated('d', 5000) + "\n", repeated('d', 5000) + "\\n"});
    expect_quoted("C", cases);
    std::vector<quoting_case> in_utf_8;
    for (std::size_t length : static_slot_lengths)
        in_utf_8.push_back({repeated('e', length), repeated('e', length)});
    expect_quoted(utf8_locale, in_utf_8);
}

TEST(Diagnostics, UnquotedMessagesShowBytesAsTheyAre) {
    std::string control = "a\nb\x01\x7f\xe9'\\";
    for (const char *locale : {"C", utf8_locale}) {
        expect_cases({
            {{"cond", "s", control, "u"},
             2,
             "cond: " + control + ": binary operator expected\n",
             environment_in(locale)},
            {{"cond", "-\xe9", "x"},
             2,
             "cond: -\xe9: unary operator expected\n",
             environment_in(locale)},
            {{"cond", "(", "s", control, "u", "v", ")"},
             2,
             "cond: ')' expected, found " + control + "\n",
             environment_in(locale)},
        });
    }
}

// In GB18030 a character of four bytes has an ASCII digit as its second byte:
// text that ends inside one is an incomplete character, shown byte for byte to
// the end of the text, the digit included; a valid character that is not
// printable is shown byte for byte as a whole.
TEST(CompiledLocaleQuoting, IncompleteCharacterRunsToTheEndOfTheText) {
    const test_locale &gb18030 = test_locale_named("zh_CN.GB18030");
    std::string locpath;
    std::string why_not = prepare_program_locale(gb18030, locpath);
    if (why_not.empty())
        why_not = why_not_decoded(gb18030, locpath);
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    const quoting_case cases[] = {
        {"\x81\x30", "\\201\\060"},
        {"x\x81\x30", "x\\201\\060"},
        {"\x81\x30\x81", "\\201\\060\\201"},
        {"\xc4\xe3\x81\x30", "\xc4\xe3\\201\\060"},
        {"\x81\x30\x81\x30\xc4\xe3", "\\201\\060\\201\\060\xc4\xe3"},
    };
    std::vector<std::string> environment = environment_in("zh_CN.GB18030");
    environment.push_back(locpath);
    for (const quoting_case &c : cases) {
        const std::string shown = "`" + c.quoted + "'\n";
        expect_cases({
            {{"cond", "1", "-eq", c.operand}, 2, "cond: invalid integer " + shown, environment},
            {{"cond", "s", c.operand}, 2, "cond: missing argument after " + shown, environment},
        });
    }
}
