// The expression grammar end to end: the rules by count, the general grammar
// and every syntax error of the parser, run through the built program.
#include "harness.h"

#include "driver/outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Grammar, NoArgumentsIsFalseAndSilent) {
    expect_cases({{{"cond"}, 1, ""}});
    // An empty vector reaches the program on Linux 5.18 and later as one
    // empty argument 0, which is no expression either. A wrapper takes the
    // vector for its own and gives the program one of its making.
    SKIP_UNDER_A_WRAPPER("the program cannot be given an empty argument vector through it");
    expect_case({{}, 1, ""});
}

// execve cannot deliver an empty vector on every kernel, so the run after
// start-up gets one directly: no expression, false, nothing written.
TEST(GrammarDeathTest, EmptyArgumentVectorIsFalseAndSilent) {
    char *no_arguments[] = {nullptr};
    EXPECT_EXIT(exit_with_expression_status(0, no_arguments), testing::ExitedWithCode(1), "^$");
}

TEST(Grammar, OneArgumentIsAStringWhateverItLooksLike) {
    expect_cases({
        {{"cond", ""}, 1, ""},
        {{"cond", "x"}, 0, ""},
        {{"cond", "!"}, 0, ""},
        {{"cond", "("}, 0, ""},
        {{"cond", ")"}, 0, ""},
        {{"cond", "="}, 0, ""},
        {{"cond", "-n"}, 0, ""},
        {{"cond", "-z"}, 0, ""},
        {{"cond", "-a"}, 0, ""},
        {{"cond", "-o"}, 0, ""},
        {{"cond", "-l"}, 0, ""},
        {{"cond", "-1"}, 0, ""},
        {{"cond", "-"}, 0, ""},
        {{"cond", "--help"}, 0, ""},
        {{"cond", "--version"}, 0, ""},
        {{"cond", " "}, 0, ""},
    });
}

TEST(Grammar, TwoArguments) {
    expect_cases({
        {{"cond", "!", "!"}, 1, ""},
        {{"cond", "!", ""}, 0, ""},
        {{"cond", "!", "x"}, 1, ""},
        {{"cond", "!", "-n"}, 1, ""},
        {{"cond", "-n", ""}, 1, ""},
        {{"cond", "-z", ""}, 0, ""},
        {{"cond", "-n", "-n"}, 0, ""},
        {{"cond", "s", "t"}, 2, "cond: missing argument after `t'\n"},
        {{"cond", "(", ")"}, 2, "cond: missing argument after `)'\n"},
        {{"cond", "=", "="}, 2, "cond: missing argument after `='\n"},
        {{"cond", "-", "s"}, 2, "cond: missing argument after `s'\n"},
        {{"cond", "-ab", "s"}, 2, "cond: missing argument after `s'\n"},
        {{"cond", "s", "-a"}, 2, "cond: missing argument after `-a'\n"},
        {{"cond", "-l", "s"}, 2, "cond: -l: unary operator expected\n"},
        {{"cond", "-1", "s"}, 2, "cond: -1: unary operator expected\n"},
        {{"cond", "--", "s"}, 2, "cond: --: unary operator expected\n"},
        {{"cond", "-\xe9", "s"}, 2, "cond: -\xe9: unary operator expected\n"},
    });
}

TEST(Grammar, ThreeArguments) {
    expect_cases({
        {{"cond", "!", "!", "!"}, 0, ""},
        // The binary-operator check comes before "!" and before the group.
        {{"cond", "!", "=", "s"}, 1, ""},
        {{"cond", "!", "=", "!"}, 0, ""},
        {{"cond", "(", "=", ")"}, 1, ""},
        {{"cond", "=", "=", "="}, 0, ""},
        {{"cond", "!=", "!=", "!="}, 1, ""},
        {{"cond", "-1", "=", "-1"}, 0, ""},
        {{"cond", "(", "s", ")"}, 0, ""},
        {{"cond", "(", "", ")"}, 1, ""},
        {{"cond", "(", "!", ")"}, 0, ""},
        {{"cond", "!", "-n", ""}, 0, ""},
        {{"cond", "!", "-z", ""}, 1, ""},
        {{"cond", "s", "-a", "t"}, 0, ""},
        {{"cond", "s", "-a", ""}, 1, ""},
        {{"cond", "", "-o", "t"}, 0, ""},
        {{"cond", "", "-o", ""}, 1, ""},
        {{"cond", "s", "t", "u"}, 2, "cond: t: binary operator expected\n"},
        {{"cond", "(", "s", "t"}, 2, "cond: s: binary operator expected\n"},
        {{"cond", "-l", "s", "-eq"}, 2, "cond: s: binary operator expected\n"},
        {{"cond", "s", "\t", "u"}, 2, "cond: \t: binary operator expected\n"},
        {{"cond", "!", "s", "t"}, 2, "cond: missing argument after `t'\n"},
        {{"cond", "!", "(", ")"}, 2, "cond: missing argument after `)'\n"},
        // "-a" in the middle hands everything to the general grammar, where
        // "-n" takes "-a" as its operand and "x" is left over.
        {{"cond", "-n", "-a", "x"}, 2, "cond: extra argument `x'\n"},
        {{"cond", "x", "-a", "-n"}, 2, "cond: missing argument after `-n'\n"},
        {{"cond", "-a", "-a", "-a"}, 2, "cond: missing argument after `-a'\n"},
    });
}

// An operator is recognised as the whole token: a longer one that begins with
// an operator is an ordinary string, wherever an operator may stand.
TEST(Grammar, TokensThatOnlyBeginWithAnOperatorAreStrings) {
    expect_cases({
        {{"cond", "1", "-eqx", "1"}, 2, "cond: -eqx: binary operator expected\n"},
        {{"cond", "1", "-gtfoo", "0"}, 2, "cond: -gtfoo: binary operator expected\n"},
        {{"cond", "/", "-efx", "/"}, 2, "cond: -efx: binary operator expected\n"},
        {{"cond", "x", "-ax", "y"}, 2, "cond: -ax: binary operator expected\n"},
        {{"cond", "!", "1", "-eqx", "1"}, 2, "cond: -eqx: binary operator expected\n"},
        {{"cond", "(", "1", "-eqx", "1", ")"}, 2, "cond: -eqx: binary operator expected\n"},
        {{"cond", "x", "-a", "1", "-eqx", "1"}, 2, "cond: extra argument `-eqx'\n"},
        {{"cond", "1", "-eqx", "1", "-a", "x"}, 2, "cond: extra argument `-eqx'\n"},
        {{"cond", "1", "-eq", "1", "-a", "1", "-ntx", "1"}, 2, "cond: extra argument `-ntx'\n"},
        {{"cond", "x", "-ox", "y", "-a", "z"}, 2, "cond: extra argument `-ox'\n"},
        {{"cond", "-nx", "x"}, 2, "cond: missing argument after `x'\n"},
    });
}

TEST(Grammar, FourArguments) {
    expect_cases({
        {{"cond", "!", "!", "!", "!"}, 1, ""},
        // "!" negates the whole three-argument rest, not only its first term.
        {{"cond", "!", "s", "-a", ""}, 0, ""},
        {{"cond", "!", "", "-o", "s"}, 1, ""},
        {{"cond", "!", "(", "s", ")"}, 1, ""},
        {{"cond", "!", "s", "=", "s"}, 1, ""},
        {{"cond", "(", "-n", "s", ")"}, 0, ""},
        {{"cond", "(", "-z", "s", ")"}, 1, ""},
        {{"cond", "(", "!", "", ")"}, 0, ""},
        {{"cond", "(", "s", "t", ")"}, 2, "cond: missing argument after `)'\n"},
        // The closing ")" was found by its place; the step after the contents
        // passes over whatever stands there, here the unread "-N".
        {{"cond", "(", "-N", "x", ")"}, 2, "cond: extra argument `x'\n"},
        {{"cond", "-l", "abc", "-eq", "3"}, 0, ""},
        {{"cond", "-l", "abc", "-eq", "4"}, 1, ""},
        {{"cond", "-l", "", "-eq", "0"}, 0, ""},
        {{"cond", "s", "-a", "t", "u"}, 2, "cond: extra argument `u'\n"},
        {{"cond", "s", "-o", "-1", "t"}, 2, "cond: -1: unary operator expected\n"},
        {{"cond", "-1", "-a", "s", "t"}, 2, "cond: -1: unary operator expected\n"},
        {{"cond", "s", "-a", "(", "t"}, 2, "cond: ')' expected\n"},
        {{"cond", "(", "s", ")", "t"}, 2, "cond: extra argument `t'\n"},
    });
}

TEST(Grammar, GeneralGrammarConnectives) {
    expect_cases({
        {{"cond", "s", "-a", "t", "-a", "u"}, 0, ""},
        {{"cond", "s", "-a", "t", "-a", ""}, 1, ""},
        {{"cond", "", "-o", "", "-o", "u"}, 0, ""},
        {{"cond", "", "-o", "", "-o", ""}, 1, ""},
        // "-a" binds tighter than "-o".
        {{"cond", "s", "-o", "t", "-a", ""}, 0, ""},
        {{"cond", "", "-a", "t", "-o", "s"}, 0, ""},
        {{"cond", "", "-o", "t", "-a", ""}, 1, ""},
        {{"cond", "s", "-a", "", "-o", ""}, 1, ""},
        // In the general grammar "!" applies to the term after it alone.
        {{"cond", "!", "s", "-a", "", "-a", "u"}, 1, ""},
        {{"cond", "!", "", "-a", "t", "-a", "u"}, 0, ""},
        {{"cond", "!", "!", "s", "-a", "t"}, 0, ""},
        {{"cond", "!", "!", "!", "s", "-a", "t"}, 1, ""},
        {{"cond", "!", "", "-o", "!", "s", "-o", ""}, 0, ""},
        {{"cond", "s", "t", "u", "v", "w"}, 2, "cond: extra argument `t'\n"},
        {{"cond", "s", "-a", "t", "u", "v"}, 2, "cond: extra argument `u'\n"},
        {{"cond", "s", "-a", "t", "-a"}, 2, "cond: missing argument after `-a'\n"},
        {{"cond", "s", "-o", "t", "-o"}, 2, "cond: missing argument after `-o'\n"},
        {{"cond", "s", "-a", "t", "-a", "!"}, 2, "cond: missing argument after `!'\n"},
        {{"cond", "s", "-a", "!", "!", "!"}, 2, "cond: missing argument after `!'\n"},
        {{"cond", "s", "-a", "t", "-a", "-f"}, 2, "cond: missing argument after `-f'\n"},
    });
}

TEST(Grammar, GeneralGrammarTerms) {
    expect_cases({
        // A binary form comes before a unary form.
        {{"cond", "-n", "=", "-n", "-a", "x"}, 0, ""},
        {{"cond", "-z", "=", "-n", "-o", ""}, 1, ""},
        {{"cond", "a", "=", "a", "-o", ""}, 0, ""},
        {{"cond", "x", "-a", "a", "=", "b"}, 1, ""},
        {{"cond", "x", "-a", "a", "!=", "b"}, 0, ""},
        {{"cond", "!", "a", "=", "b", "-a", "x"}, 0, ""},
        {{"cond", "x", "-a", "3", "-lt", "12"}, 0, ""},
        {{"cond", "-l", "ab", "-eq", "2", "-a", "x"}, 0, ""},
        {{"cond", "-l", "ab", "-gt", "2", "-o", ""}, 1, ""},
        {{"cond", "x", "-a", "!", "-l", "ab", "-eq", "2"}, 1, ""},
        {{"cond", "x", "-a", "-n", "", "-o", "-z", ""}, 0, ""},
        {{"cond", "x", "-a", "-n", "-a"}, 0, ""},
        // The length form needs four remaining arguments.
        {{"cond", "s", "-a", "-l", "t", "-eq"}, 2, "cond: -l: unary operator expected\n"},
        {{"cond", "-1", "-a", "s"}, 2, "cond: -1: unary operator expected\n"},
        {{"cond", "s", "-a", "--", "-o", "t"}, 2, "cond: --: unary operator expected\n"},
        // Every term is parsed although the value is already decided.
        {{"cond", "s", "-o", "-1", "t", "-a", "u"}, 2, "cond: -1: unary operator expected\n"},
        {{"cond", "", "-a", "-q", "x", "-o", "y"}, 2, "cond: -q: unary operator expected\n"},
        {{"cond", "", "-a", "x", "-o", "y", "-a"}, 2, "cond: missing argument after `-a'\n"},
    });
}

TEST(Grammar, Groups) {
    expect_cases({
        {{"cond", "(", "s", "-a", "t", ")"}, 0, ""},
        {{"cond", "(", "s", "-a", "", ")"}, 1, ""},
        {{"cond", "(", "=", ")", "-a", "s"}, 0, ""},
        {{"cond", "(", "s", ")", "-a", "(", "", ")"}, 1, ""},
        {{"cond", "(", "", "-o", "s", ")", "-a", "t"}, 0, ""},
        {{"cond", "!", "(", "", "-o", "s", ")", "-a", "t"}, 1, ""},
        {{"cond", "(", "s", "-o", "", ")", "-a", ""}, 1, ""},
        {{"cond", "(", "(", "s", "-a", "t", ")", ")"}, 0, ""},
        // A ")" four places on makes the contents four arguments, so the "!"
        // negates the whole "s -a ''", not only "s".
        {{"cond", "(", "!", "s", "-a", "", ")"}, 0, ""},
        {{"cond", "(", "!", "s", "-a", "", "-a", "", ")"}, 1, ""},
        // The look-ahead takes the first ")", even an inner one: the contents
        // here are "(" "s", read by the two-argument rule.
        {{"cond", "(", "(", "s", ")", "-a", "(", "t", ")", ")"},
         2,
         "cond: missing argument after `)'\n"},
        {{"cond", "(", "s", "-a", "t", "-a", "u", "-a", "", ")"}, 1, ""},
        {{"cond", "(", "!", "", ")", "-a", "s"}, 0, ""},
        // The contents of a group follow the rules by count.
        {{"cond", "(", "!", "=", "s", ")", "-a", "x"}, 1, ""},
        {{"cond", "(", "-n", ")", "-a", "x"}, 0, ""},
        {{"cond", "(", "(", "s", ")", ")"}, 2, "cond: missing argument after `)'\n"},
        {{"cond", "(", "(", ")", "-a", "s"}, 0, ""},
        {{"cond", "(", "s", "t", "u", "v", ")"}, 2, "cond: ')' expected, found t\n"},
        {{"cond", "(", "=", "(", "-a", "x"}, 2, "cond: ')' expected, found (\n"},
        {{"cond", "(", "s", "-a", "t", "-a", "u"}, 2, "cond: ')' expected\n"},
        {{"cond", "(", "s", "-a", "t", "-a", ")", "=", "u"}, 2, "cond: ')' expected\n"},
        {{"cond", "s", "-a", "("}, 2, "cond: missing argument after `('\n"},
        {{"cond", "s", "-a", "t", "-a", "("}, 2, "cond: missing argument after `('\n"},
        {{"cond", "x", "-a", "(", "-N", "t", "u", "v", "w"}, 2, "cond: ')' expected, found -N\n"},
    });
}

TEST(Grammar, DiagnosticsShowRawArgumentsUnquoted) {
    expect_cases({
        {{"cond", "s", "a'b", "u"}, 2, "cond: a'b: binary operator expected\n"},
        {{"cond", "s", "a\nb\x01", "u"}, 2, "cond: a\nb\x01: binary operator expected\n"},
        {{"cond", "-\x7f", "s"}, 2, "cond: -\x7f: unary operator expected\n"},
        {{"cond", "x", "-a", "-\n", "y"}, 2, "cond: -\n: unary operator expected\n"},
        {{"cond", "(", "s", "\xe9\\", "u", "v", ")"}, 2, "cond: ')' expected, found \xe9\\\n"},
        {{"cond", "(", "s", "", "u", "v", ")"}, 2, "cond: ')' expected, found \n"},
    });
}
