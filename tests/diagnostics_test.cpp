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

struct diagnostic_case {
    std::vector<std::string> argv; // argv[0] included
    std::string locale;
    std::string err; // the whole of stderr
};

void expect_failures(const std::vector<diagnostic_case> &cases) {
    for (const diagnostic_case &c : cases) {
        SCOPED_TRACE("LC_ALL=" + c.locale + shown_args(c.argv));
        run_result r = run_cond_in(c.locale, c.argv);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(visible(r.err), visible(c.err));
        EXPECT_EQ(r.out, "");
    }
}

// Each operand goes through both quoting messages: as the last argument of an
// unfinished expression and as a left-over argument.
void expect_quoted(const std::string &locale, const std::vector<quoting_case> &cases) {
    std::vector<diagnostic_case> runs;
    for (const quoting_case &c : cases) {
        std::string shown = "`" + c.quoted + "'";
        runs.push_back(
            {{"cond", "s", c.operand}, locale, "cond: missing argument after " + shown + "\n"});
        runs.push_back(
            {{"cond", "s", "-a", "t", c.operand}, locale, "cond: extra argument " + shown + "\n"});
    }
    expect_failures(runs);
}

std::string repeated(char byte, std::size_t count) {
    return std::string(count, byte);
}

} // namespace

TEST(Diagnostics, LineIsProgramNameColonBlankMessageNewline) {
    expect_failures({
        {{"cond", "s", "t"}, "C", "cond: missing argument after `t'\n"},
        {{"", "s", "t"}, "C", ": missing argument after `t'\n"},
        {{"", "-1", "x"}, "C", ": -1: unary operator expected\n"},
        {{"/some/dir/cond", "s", "t"}, "C", "/some/dir/cond: missing argument after `t'\n"},
        {{"/some/dir/cond", "s", "t", "u"}, "C", "/some/dir/cond: t: binary operator expected\n"},
        {{"./cond", "s", "-a", "t", "u"}, "C", "./cond: extra argument `u'\n"},
        {{"/some/dir/cond", "(", "s", "t", "u", "v", ")"},
         "C",
         "/some/dir/cond: ')' expected, found t\n"},
        {{"/some/dir/cond", "s", "-a", "(", "t"}, "C", "/some/dir/cond: ')' expected\n"},
        // The program name is written as it is, never quoted.
        {{"my cond's\n\xe9", "s", "t"}, "C", "my cond's\n\xe9: missing argument after `t'\n"},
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
        expect_failures({
            {{"cond", "s", control, "u"},
             locale,
             "cond: " + control + ": binary operator expected\n"},
            {{"cond", "-\xe9", "x"}, locale, "cond: -\xe9: unary operator expected\n"},
            {{"cond", "(", "s", control, "u", "v", ")"},
             locale,
             "cond: ')' expected, found " + control + "\n"},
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
    for (const quoting_case &c : cases) {
        run_options options;
        options.locale = "zh_CN.GB18030";
        options.extra_environment = {locpath};
        for (const std::vector<std::string> &argv :
             {std::vector<std::string>{"cond", "1", "-eq", c.operand},
              std::vector<std::string>{"cond", "s", c.operand}}) {
            SCOPED_TRACE(shown_args(argv));
            run_result r = run_cond(argv, options);
            EXPECT_EQ(r.status, 2);
            std::string message = argv.size() == 4 ? "invalid integer " : "missing argument after ";
            EXPECT_EQ(visible(r.err), visible("cond: " + message + "`" + c.quoted + "'\n"));
        }
    }
}
