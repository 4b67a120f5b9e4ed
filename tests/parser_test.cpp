// The expression grammar end to end: the rules by count, the general grammar
// and every syntax error of the parser, run through the built program.
#include "harness.h"

#include "driver/outcome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct grammar_case {
    std::vector<std::string> args; // after the program name
    int status;
    std::string message; // the diagnostic after "cond: ", or empty for none
};

void expect_cases(const std::vector<grammar_case> &cases) {
    for (const grammar_case &c : cases) {
        SCOPED_TRACE("cond" + shown_args(c.args));
        run_result r = run_cond(with_program(c.args));
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.message.empty() ? "" : "cond: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
}

} // namespace

TEST(Grammar, NoArgumentsIsFalseAndSilent) {
    expect_cases({{{}, 1, ""}});
    // An empty vector reaches the program on Linux 5.18 and later as one
    // empty argument 0, which is no expression either.
    run_result r = run_cond({});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}

// execve cannot deliver an empty vector on every kernel, so the run after
// start-up gets one directly: no expression, false, nothing written.
TEST(GrammarDeathTest, EmptyArgumentVectorIsFalseAndSilent) {
    char *no_arguments[] = {nullptr};
    EXPECT_EXIT(exit_with_expression_status(0, no_arguments), testing::ExitedWithCode(1), "^$");
}

TEST(Grammar, OneArgumentIsAStringWhateverItLooksLike) {
    expect_cases({
        {{""}, 1, ""},
        {{"x"}, 0, ""},
        {{"!"}, 0, ""},
        {{"("}, 0, ""},
        {{")"}, 0, ""},
        {{"="}, 0, ""},
        {{"-n"}, 0, ""},
        {{"-z"}, 0, ""},
        {{"-a"}, 0, ""},
        {{"-o"}, 0, ""},
        {{"-l"}, 0, ""},
        {{"-1"}, 0, ""},
        {{"-"}, 0, ""},
        {{"--help"}, 0, ""},
        {{"--version"}, 0, ""},
        {{" "}, 0, ""},
    });
}

TEST(Grammar, TwoArguments) {
    expect_cases({
        {{"!", "!"}, 1, ""},
        {{"!", ""}, 0, ""},
        {{"!", "x"}, 1, ""},
        {{"!", "-n"}, 1, ""},
        {{"-n", ""}, 1, ""},
        {{"-z", ""}, 0, ""},
        {{"-n", "-n"}, 0, ""},
        {{"s", "t"}, 2, "missing argument after `t'"},
        {{"(", ")"}, 2, "missing argument after `)'"},
        {{"=", "="}, 2, "missing argument after `='"},
        {{"-", "s"}, 2, "missing argument after `s'"},
        {{"-ab", "s"}, 2, "missing argument after `s'"},
        {{"s", "-a"}, 2, "missing argument after `-a'"},
        {{"-l", "s"}, 2, "-l: unary operator expected"},
        {{"-1", "s"}, 2, "-1: unary operator expected"},
        {{"--", "s"}, 2, "--: unary operator expected"},
        {{"-\xe9", "s"}, 2, "-\xe9: unary operator expected"},
    });
}

TEST(Grammar, ThreeArguments) {
    expect_cases({
        {{"!", "!", "!"}, 0, ""},
        // The binary-operator check comes before "!" and before the group.
        {{"!", "=", "s"}, 1, ""},
        {{"!", "=", "!"}, 0, ""},
        {{"(", "=", ")"}, 1, ""},
        {{"=", "=", "="}, 0, ""},
        {{"!=", "!=", "!="}, 1, ""},
        {{"-1", "=", "-1"}, 0, ""},
        {{"(", "s", ")"}, 0, ""},
        {{"(", "", ")"}, 1, ""},
        {{"(", "!", ")"}, 0, ""},
        {{"!", "-n", ""}, 0, ""},
        {{"!", "-z", ""}, 1, ""},
        {{"s", "-a", "t"}, 0, ""},
        {{"s", "-a", ""}, 1, ""},
        {{"", "-o", "t"}, 0, ""},
        {{"", "-o", ""}, 1, ""},
        {{"s", "t", "u"}, 2, "t: binary operator expected"},
        {{"(", "s", "t"}, 2, "s: binary operator expected"},
        {{"-l", "s", "-eq"}, 2, "s: binary operator expected"},
        {{"s", "\t", "u"}, 2, "\t: binary operator expected"},
        {{"!", "s", "t"}, 2, "missing argument after `t'"},
        {{"!", "(", ")"}, 2, "missing argument after `)'"},
        // "-a" in the middle hands everything to the general grammar, where
        // "-n" takes "-a" as its operand and "x" is left over.
        {{"-n", "-a", "x"}, 2, "extra argument `x'"},
        {{"x", "-a", "-n"}, 2, "missing argument after `-n'"},
        {{"-a", "-a", "-a"}, 2, "missing argument after `-a'"},
    });
}

// An operator is recognised as the whole token: a longer one that begins with
// an operator is an ordinary string, wherever an operator may stand.
TEST(Grammar, TokensThatOnlyBeginWithAnOperatorAreStrings) {
    expect_cases({
        {{"1", "-eqx", "1"}, 2, "-eqx: binary operator expected"},
        {{"1", "-gtfoo", "0"}, 2, "-gtfoo: binary operator expected"},
        {{"/", "-efx", "/"}, 2, "-efx: binary operator expected"},
        {{"x", "-ax", "y"}, 2, "-ax: binary operator expected"},
        {{"!", "1", "-eqx", "1"}, 2, "-eqx: binary operator expected"},
        {{"(", "1", "-eqx", "1", ")"}, 2, "-eqx: binary operator expected"},
        {{"x", "-a", "1", "-eqx", "1"}, 2, "extra argument `-eqx'"},
        {{"1", "-eqx", "1", "-a", "x"}, 2, "extra argument `-eqx'"},
        {{"1", "-eq", "1", "-a", "1", "-ntx", "1"}, 2, "extra argument `-ntx'"},
        {{"x", "-ox", "y", "-a", "z"}, 2, "extra argument `-ox'"},
        {{"-nx", "x"}, 2, "missing argument after `x'"},
    });
}

TEST(Grammar, FourArguments) {
    expect_cases({
        {{"!", "!", "!", "!"}, 1, ""},
        // "!" negates the whole three-argument rest, not only its first term.
        {{"!", "s", "-a", ""}, 0, ""},
        {{"!", "", "-o", "s"}, 1, ""},
        {{"!", "(", "s", ")"}, 1, ""},
        {{"!", "s", "=", "s"}, 1, ""},
        {{"(", "-n", "s", ")"}, 0, ""},
        {{"(", "-z", "s", ")"}, 1, ""},
        {{"(", "!", "", ")"}, 0, ""},
        {{"(", "s", "t", ")"}, 2, "missing argument after `)'"},
        // The closing ")" was found by its place; the step after the contents
        // passes over whatever stands there, here the unread "-N".
        {{"(", "-N", "x", ")"}, 2, "extra argument `x'"},
        {{"-l", "abc", "-eq", "3"}, 0, ""},
        {{"-l", "abc", "-eq", "4"}, 1, ""},
        {{"-l", "", "-eq", "0"}, 0, ""},
        {{"s", "-a", "t", "u"}, 2, "extra argument `u'"},
        {{"s", "-o", "-1", "t"}, 2, "-1: unary operator expected"},
        {{"-1", "-a", "s", "t"}, 2, "-1: unary operator expected"},
        {{"s", "-a", "(", "t"}, 2, "')' expected"},
        {{"(", "s", ")", "t"}, 2, "extra argument `t'"},
    });
}

TEST(Grammar, GeneralGrammarConnectives) {
    expect_cases({
        {{"s", "-a", "t", "-a", "u"}, 0, ""},
        {{"s", "-a", "t", "-a", ""}, 1, ""},
        {{"", "-o", "", "-o", "u"}, 0, ""},
        {{"", "-o", "", "-o", ""}, 1, ""},
        // "-a" binds tighter than "-o".
        {{"s", "-o", "t", "-a", ""}, 0, ""},
        {{"", "-a", "t", "-o", "s"}, 0, ""},
        {{"", "-o", "t", "-a", ""}, 1, ""},
        {{"s", "-a", "", "-o", ""}, 1, ""},
        // In the general grammar "!" applies to the term after it alone.
        {{"!", "s", "-a", "", "-a", "u"}, 1, ""},
        {{"!", "", "-a", "t", "-a", "u"}, 0, ""},
        {{"!", "!", "s", "-a", "t"}, 0, ""},
        {{"!", "!", "!", "s", "-a", "t"}, 1, ""},
        {{"!", "", "-o", "!", "s", "-o", ""}, 0, ""},
        {{"s", "t", "u", "v", "w"}, 2, "extra argument `t'"},
        {{"s", "-a", "t", "u", "v"}, 2, "extra argument `u'"},
        {{"s", "-a", "t", "-a"}, 2, "missing argument after `-a'"},
        {{"s", "-o", "t", "-o"}, 2, "missing argument after `-o'"},
        {{"s", "-a", "t", "-a", "!"}, 2, "missing argument after `!'"},
        {{"s", "-a", "!", "!", "!"}, 2, "missing argument after `!'"},
        {{"s", "-a", "t", "-a", "-f"}, 2, "missing argument after `-f'"},
    });
}

TEST(Grammar, GeneralGrammarTerms) {
    expect_cases({
        // A binary form comes before a unary form.
        {{"-n", "=", "-n", "-a", "x"}, 0, ""},
        {{"-z", "=", "-n", "-o", ""}, 1, ""},
        {{"a", "=", "a", "-o", ""}, 0, ""},
        {{"x", "-a", "a", "=", "b"}, 1, ""},
        {{"x", "-a", "a", "!=", "b"}, 0, ""},
        {{"!", "a", "=", "b", "-a", "x"}, 0, ""},
        {{"x", "-a", "3", "-lt", "12"}, 0, ""},
        {{"-l", "ab", "-eq", "2", "-a", "x"}, 0, ""},
        {{"-l", "ab", "-gt", "2", "-o", ""}, 1, ""},
        {{"x", "-a", "!", "-l", "ab", "-eq", "2"}, 1, ""},
        {{"x", "-a", "-n", "", "-o", "-z", ""}, 0, ""},
        {{"x", "-a", "-n", "-a"}, 0, ""},
        // The length form needs four remaining arguments.
        {{"s", "-a", "-l", "t", "-eq"}, 2, "-l: unary operator expected"},
        {{"-1", "-a", "s"}, 2, "-1: unary operator expected"},
        {{"s", "-a", "--", "-o", "t"}, 2, "--: unary operator expected"},
        // Every term is parsed although the value is already decided.
        {{"s", "-o", "-1", "t", "-a", "u"}, 2, "-1: unary operator expected"},
        {{"", "-a", "-q", "x", "-o", "y"}, 2, "-q: unary operator expected"},
        {{"", "-a", "x", "-o", "y", "-a"}, 2, "missing argument after `-a'"},
    });
}

TEST(Grammar, Groups) {
    expect_cases({
        {{"(", "s", "-a", "t", ")"}, 0, ""},
        {{"(", "s", "-a", "", ")"}, 1, ""},
        {{"(", "=", ")", "-a", "s"}, 0, ""},
        {{"(", "s", ")", "-a", "(", "", ")"}, 1, ""},
        {{"(", "", "-o", "s", ")", "-a", "t"}, 0, ""},
        {{"!", "(", "", "-o", "s", ")", "-a", "t"}, 1, ""},
        {{"(", "s", "-o", "", ")", "-a", ""}, 1, ""},
        {{"(", "(", "s", "-a", "t", ")", ")"}, 0, ""},
        // A ")" four places on makes the contents four arguments, so the "!"
        // negates the whole "s -a ''", not only "s".
        {{"(", "!", "s", "-a", "", ")"}, 0, ""},
        {{"(", "!", "s", "-a", "", "-a", "", ")"}, 1, ""},
        // The look-ahead takes the first ")", even an inner one: the contents
        // here are "(" "s", read by the two-argument rule.
        {{"(", "(", "s", ")", "-a", "(", "t", ")", ")"}, 2, "missing argument after `)'"},
        {{"(", "s", "-a", "t", "-a", "u", "-a", "", ")"}, 1, ""},
        {{"(", "!", "", ")", "-a", "s"}, 0, ""},
        // The contents of a group follow the rules by count.
        {{"(", "!", "=", "s", ")", "-a", "x"}, 1, ""},
        {{"(", "-n", ")", "-a", "x"}, 0, ""},
        {{"(", "(", "s", ")", ")"}, 2, "missing argument after `)'"},
        {{"(", "(", ")", "-a", "s"}, 0, ""},
        {{"(", "s", "t", "u", "v", ")"}, 2, "')' expected, found t"},
        {{"(", "=", "(", "-a", "x"}, 2, "')' expected, found ("},
        {{"(", "s", "-a", "t", "-a", "u"}, 2, "')' expected"},
        {{"(", "s", "-a", "t", "-a", ")", "=", "u"}, 2, "')' expected"},
        {{"s", "-a", "("}, 2, "missing argument after `('"},
        {{"s", "-a", "t", "-a", "("}, 2, "missing argument after `('"},
        {{"x", "-a", "(", "-N", "t", "u", "v", "w"}, 2, "')' expected, found -N"},
    });
}

TEST(Grammar, DiagnosticsShowRawArgumentsUnquoted) {
    expect_cases({
        {{"s", "a'b", "u"}, 2, "a'b: binary operator expected"},
        {{"s", "a\nb\x01", "u"}, 2, "a\nb\x01: binary operator expected"},
        {{"-\x7f", "s"}, 2, "-\x7f: unary operator expected"},
        {{"x", "-a", "-\n", "y"}, 2, "-\n: unary operator expected"},
        {{"(", "s", "\xe9\\", "u", "v", ")"}, 2, "')' expected, found \xe9\\"},
        {{"(", "s", "", "u", "v", ")"}, 2, "')' expected, found "},
    });
}
