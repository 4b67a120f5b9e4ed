// The diagnostic line end to end: its program-name prefix, and the quoted form
// of operands in the messages that quote, in the C and a UTF-8 locale.
#include "harness.h"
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

struct quoting_case {
    std::string operand;
    std::string quoted; // between the marks
};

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

// Escapes that mean the same in every locale.
const std::vector<quoting_case> locale_independent_cases = {
    {"", ""},
    {"plain", "plain"},
    {"it's", "it\\'s"},
    {"''", "\\'\\'"},
    {"a`b\"c", "a`b\"c"},
    {"a\nb", "a\\nb"},
    {"back\\slash", "back\\\\slash"},
    {"\\", "\\\\"},
    {"\t\r", "\\t\\r"},
    {"\a\b\v\f", "\\a\\b\\v\\f"},
    {"\x01", "\\001"},
    {"\x1b[0m", "\\033[0m"},
    {"\x1f", "\\037"},
    {"\x7f", "\\177"},
    {"?\?=", "?\?="},
    {"{", "{"},
    {"#~ $&*;<=>[]^|?!%+,-./:@_", "#~ $&*;<=>[]^|?!%+,-./:@_"},
    {"--help", "--help"},
};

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
    std::vector<quoting_case> cases = locale_independent_cases;
    cases.push_back({"\xe9", "\\351"});
    cases.push_back({"caf\xc3\xa9", "caf\\303\\251"});
    cases.push_back({"\x80\xff", "\\200\\377"});
    expect_quoted("C", cases);
}

TEST(Diagnostics, QuotingInAUtf8Locale) {
    std::vector<quoting_case> cases = locale_independent_cases;
    cases.push_back({"caf\xc3\xa9", "caf\xc3\xa9"});
    cases.push_back({"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"});
    cases.push_back({"\xe9", "\\351"});          // incomplete at the end
    cases.push_back({"\351a", "\\351a"});        // invalid
    cases.push_back({"\xe9\xa9", "\\351\\251"}); // three-byte character cut short
    cases.push_back({"\xc0\xaf", "\\300\\257"}); // overlong form
    cases.push_back({"\xc2\x85", "\\302\\205"}); // valid but unprintable
    cases.push_back({"\xe9\xc3\xa9'", "\\351\xc3\xa9\\'"});
    expect_quoted(utf8_locale, cases);
}

TEST(Diagnostics, QuotedFormsLongerThanTheStaticSlot) {
    // 253 plain bytes quote to 255 bytes, which fit the first slot's static
    // buffer; 254 bytes quote to 256 and need a heap buffer.
    std::vector<quoting_case> cases = {
        {repeated('a', 253), repeated('a', 253)},
        {repeated('b', 254), repeated('b', 254)},
        {repeated('c', 255), repeated('c', 255)},
        {repeated('\'', 200),
         [] {
             std::string escaped;
             for (int k = 0; k < 200; k++)
                 escaped += "\\'";
             return escaped;
         }()},
        {repeated('d', 5000) + "\n", repeated('d', 5000) + "\\n"},
    };
    expect_quoted("C", cases);
    expect_quoted(utf8_locale, {{repeated('e', 254), repeated('e', 254)}});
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
    std::string locpath;
    std::string why_not = prepare_test_locale(test_locale_named("zh_CN.GB18030"), locpath);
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
