// The program, which takes the locale where a result first depends on it,
// against the same program built to take it at start, and against a reference
// that also takes it at start and classes every byte of an integer operand
// through it: all three must give the same status and the same bytes on
// standard error and output. In the C and a UTF-8 locale, and in the compiled
// test locales: a single-byte one whose upper half is printable, two
// multibyte ones that are not UTF-8, and single-byte ones with more blanks
// than space and tab, with the signs among the blanks, and with "-" as white
// space. German system messages are asked for throughout. The runs: a table
// of arguments, every byte value around an integer operand (against what the
// locale's blanks make of it, too), random argument vectors, nesting deep
// enough for the evaluation thread, "-t" on a terminal, and a standard output
// whose close fails.
#include "harness.h"
#include "shared_helpers.h"
#include "test_locales.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <locale.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char *eager_path() {
    return COND_EAGER_PATH;
}

const char *every_byte_path() {
    return COND_EVERY_BYTE_PATH;
}

using args = std::vector<std::string>;

// A close of descriptor 1 that fails with this error number: EIO has an ASCII
// German text, ENOSPC one with umlauts, which the C library converts to the
// locale's character set.
constexpr int failing_close_errors[] = {EIO, ENOSPC};

struct close_failure_unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Deep nesting goes to the evaluation thread under this stack limit.
constexpr rlim_t stack_limit = rlim_t{512} << 10;

// Runs program with exactly argv and environment under stack_limit, with
// close(1) failing with failing_close_errno when it is not 0, and with
// terminal, when it is not -1, as standard output.
run_result run_program(const char *program, const args &argv, const args &environment,
                       int failing_close_errno = 0, int terminal = -1) {
    auto prepare = [failing_close_errno, terminal] {
        child_limits limits;
        limits.stack = stack_limit;
        if (!apply_limits(limits))
            return false;
        if (terminal >= 0 && dup2(terminal, 1) < 0)
            return false;
        return failing_close_errno == 0 || make_close_of_stdout_fail(failing_close_errno);
    };
    if (failing_close_errno != 0 && !close_failure_known_here())
        throw close_failure_unavailable(
            "no seccomp audit architecture is known here for the processor of this build");
    try {
        return run_forked(program, argv, environment, prepare).result;
    } catch (const child_preparation_failed &why) {
        if (failing_close_errno == 0)
            throw;
        // qemu-user refuses every filter, which would stop its own system calls.
        throw close_failure_unavailable(std::string("the system refuses a seccomp filter (") +
                                        why.what() + "), as an emulator such as qemu-user does");
    }
}

// --- The locales.

// What the locale's definition makes of the bytes the tests look at.
struct locale_classes {
    const char *name;
    // Bytes besides space and tab that the locale classes as blank.
    const char *more_blanks;
    // "-" is white space, which strtol skips, but not blank.
    bool minus_is_white_space;
    // How "invalid integer" shows the operand probe_operand in this locale.
    const char *probe_quoted;
};

// A UTF-8 letter, the Big5 character 0xA4A4 and a lone Big5 lead byte.
const char probe_operand[] = "\xc3\xa9\xa4\xa4\xa4";

const locale_classes classes_of_locales[] = {
    {"C", "", false, "`\\303\\251\\244\\244\\244'"},
    {"C.UTF-8", "", false, "`\xc3\xa9\\244\\244\\244'"},
    {"en_US.ISO-8859-1", "", false, "`\xc3\xa9\xa4\xa4\xa4'"},
    {"zh_TW.BIG5", "", false, "`\xc3\xa9\xa4\xa4\\244'"},
    {"zh_CN.GB18030", "", false, "`\xc3\xa9\xa4\xa4\\244'"},
    {"en_US.ISO-8859-1@blanks", "\xa0\x85", false, "`\xc3\xa9\xa4\xa4\xa4'"},
    {"en_US.ISO-8859-1@signs", "+-", false, "`\xc3\xa9\xa4\xa4\xa4'"},
    {"en_US.ISO-8859-1@minus", "", true, "`\xc3\xa9\xa4\xa4\xa4'"},
};

const locale_classes &classes_of(const std::string &name) {
    for (const locale_classes &classes : classes_of_locales)
        if (name == classes.name)
            return classes;
    throw std::runtime_error("no classes given for the test locale " + name);
}

bool is_blank_in(const locale_classes &classes, unsigned char byte) {
    return byte == ' ' || byte == '\t' ||
           (byte != '\0' &&
            std::string(classes.more_blanks).find(static_cast<char>(byte)) != std::string::npos);
}

class LocaleDifferential : public testing::TestWithParam<test_locale> {
  protected:
    void SetUp() override {
        const test_locale &locale = GetParam();
        environment_ = {std::string("LC_ALL=") + locale.name, "LANGUAGE=de"};
        std::string locpath;
        std::string why_not = prepare_program_locale(locale, locpath);
        if (!why_not.empty())
            GTEST_SKIP() << why_not;
        if (!locpath.empty())
            environment_.push_back(locpath);
        locpath_ = locpath;
    }

    const locale_classes &classes() const {
        return classes_of(GetParam().name);
    }

    // Late, eager and the per-byte reference agree; gives the late run.
    run_result expect_same(const args &argv, const std::string &what, int failing_close_errno = 0,
                           int terminal = -1) {
        run_result eager =
            run_program(eager_path(), argv, environment_, failing_close_errno, terminal);
        run_result every_byte =
            run_program(every_byte_path(), argv, environment_, failing_close_errno, terminal);
        run_result late =
            run_program(cond_path(), argv, environment_, failing_close_errno, terminal);
        SCOPED_TRACE(std::string("LC_ALL=") + GetParam().name + " " + what + shown_args(argv));
        EXPECT_EQ(eager.signal, 0);
        EXPECT_EQ(late.signal, eager.signal);
        EXPECT_EQ(late.status, eager.status);
        EXPECT_EQ(visible(late.err), visible(eager.err));
        EXPECT_EQ(visible(late.out), visible(eager.out));
        EXPECT_EQ(every_byte.signal, 0);
        EXPECT_EQ(late.status, every_byte.status);
        EXPECT_EQ(visible(late.err), visible(every_byte.err));
        EXPECT_EQ(visible(late.out), visible(every_byte.out));
        return late;
    }

    run_result run_late(const args &argv, int failing_close_errno = 0) {
        return run_program(cond_path(), argv, environment_, failing_close_errno);
    }

    // Every byte value from first to last before and after an integer
    // operand, for the comparisons and for "-t": the three programs agree,
    // and the status is what the locale's blanks make of the operand.
    void expect_every_byte_around_an_integer(int first, int last);

    args environment_;
    std::string locpath_; // the LOCPATH entry of environment_, or ""
};

std::string locale_test_name(const testing::TestParamInfo<test_locale> &info) {
    std::string name = info.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// "cond", depth times "(", the inner arguments, depth times ")": deeper than
// the main stack under stack_limit holds, so it runs on a thread of its own.
args deep(const args &inner) {
    constexpr int depth = 3000;
    return nested(depth, inner, depth);
}

// --- The cases.

// Every place where a result can depend on the locale, and the runs that need
// none of them.
const std::vector<args> &table() {
    static const std::vector<args> cases = {
        {},
        {""},
        {"x"},
        {"\xe9"},
        {"-n", "\xa4\xa4"},
        {"-z", ""},
        {"a", "=", "a"},
        {"\xc3\xa9", "!=", "\xe9"},
        {"!", "x"},
        {"(", "x", ")"},
        {"x", "-a", "", "-o", "y"},
        {"-f", "/dev/null"},
        {"-c", "/dev/null"},
        {"-d", "/"},
        {"-e", "/nonexistent/\xe9"},
        {"/", "-ef", "/"},
        {"/", "-nt", "/nonexistent"},
        // Integer operands: plain, with space and tab, and with bytes whose
        // class is the locale's: no-break spaces of Latin-1 and UTF-8, the
        // ideographic space of UTF-8 and of Big5, and the other white space.
        {"12", "-lt", "123"},
        {" \t7 ", "-eq", "+7\t"},
        {"-0", "-eq", "0"},
        {"123456789012345678901234567890", "-gt", "-1"},
        {"-l", "\xc3\xa9", "-eq", "2"},
        {"\xa0+5", "-eq", "5"},
        {"5\xa0", "-eq", "5"},
        {"\xc2\xa0+5", "-eq", "5"},
        {"\xe3\x80\x80+5", "-eq", "5"},
        {"\xa1@5", "-eq", "5"},
        {"5", "-ne", "5\xa1@"},
        {"\v5", "-eq", "5"},
        {"5\f", "-eq", "5"},
        {"\r5", "-eq", "5"},
        {"5\n", "-eq", "5"},
        {"\x85+5", "-eq", "5"},
        {std::string("-\xa0") + "5", "-eq", "5"},
        {std::string("5\xa0") + "5", "-eq", "5"},
        // "-t": strtol after check_integer.
        {"-t", "1"},
        {"-t", " 1\t"},
        {"-t", "\xa0+1"},
        {"-t", "1\xa0"},
        {"-t", "\v1"},
        {"-t", "99999999999999999999"},
        {"-t", "-\xa0"},
        // Quoted operands.
        {"1", "-eq", probe_operand},
        {"1", "-eq", "caf\xc3\xa9\n"},
        {"1", "-eq", "\xe9"},
        {"1", "-eq", "\xe9z"},
        {"1", "-eq", "\xe9\xa9"},
        {"1", "-eq", "\xa4\xa4"},
        {"1", "-eq", "\xa4"},
        {"1", "-eq", "\xa4@"},
        {"1", "-eq", "\xa1\x40"},
        {"1", "-eq", "@\x7f\x1b[0m"},
        {"1", "-eq", "it's `q' \\"},
        {"1", "-eq", "\x80\x9f\xa0\xff"},
        {"1", "-eq", std::string(300, '\xe9')},
        {"1", "-eq", std::string(150, '\xa4')},
        {"x", "-a", "-f"},
        {"\xe9", "-a", "\xa4\xa4", "-a", "-n"},
        {"x", "-a", "y", "\xc3\xa9"},
        {"x", "y", "\xa4\xa4"},
        {"(", "x", "-a", "y", "\xe9", ")"},
        // Shown byte for byte.
        {"-\xe9", "x"},
        {"\xa4\xa4", "\xc3\xa9", "z"},
        {"(", "x", "-a", "y", "\xa4\xa4"},
        {"-l", "x", "-nt", "y"},
    };
    return cases;
}

// What check_integer makes of text where the locale's blanks are those of
// classes: the value text, or nothing for an invalid operand.
std::optional<std::string> value_text(const locale_classes &classes, const std::string &text) {
    auto is_digit = [&text](size_t k) { return k < text.size() && std::isdigit(text[k]); };
    size_t k = 0;
    while (k < text.size() && is_blank_in(classes, static_cast<unsigned char>(text[k])))
        k++;
    size_t value_start = k;
    if (k < text.size() && text[k] == '+')
        value_start = ++k;
    else if (k < text.size() && text[k] == '-')
        k++;
    if (!is_digit(k))
        return std::nullopt;
    while (is_digit(k))
        k++;
    while (k < text.size() && is_blank_in(classes, static_cast<unsigned char>(text[k])))
        k++;
    if (k != text.size())
        return std::nullopt;
    return text.substr(value_start);
}

// The status of "LEFT -eq RIGHT" for small numbers, from the locale's blanks.
int expected_equality_status(const locale_classes &classes, const std::string &left,
                             const std::string &right) {
    std::optional<std::string> left_value = value_text(classes, left);
    std::optional<std::string> right_value = value_text(classes, right);
    if (!left_value || !right_value)
        return 2;
    return std::strtol(left_value->c_str(), nullptr, 10) ==
                   std::strtol(right_value->c_str(), nullptr, 10)
               ? 0
               : 1;
}

// The status of "-t OPERAND" where the number names a terminal exactly when
// it is terminal_number: a "-" that is white space is skipped by strtol.
int expected_terminal_status(const locale_classes &classes, const std::string &operand,
                             long terminal_number = -1) {
    std::optional<std::string> value = value_text(classes, operand);
    if (!value)
        return 2;
    std::string digits = *value;
    if (classes.minus_is_white_space && digits[0] == '-')
        digits.erase(0, 1);
    long number = std::strtol(digits.c_str(), nullptr, 10);
    return number >= 0 && number == terminal_number ? 0 : 1;
}

TEST_P(LocaleDifferential, LocaleIsInForce) {
    // The probe's quoted form shows the locale's multibyte characters decoded.
    if (std::string why_not = why_not_decoded(GetParam(), locpath_); !why_not.empty())
        GTEST_SKIP() << why_not;
    // The blanks that set this locale apart, a sign among them or not, on the
    // main stack and on the thread that evaluates deep nesting.
    struct equality_row {
        const char *left;
        const char *right;
    };
    for (const equality_row &row :
         {equality_row{"\xa0+5", "5"}, equality_row{"\x85+5", "5"}, equality_row{"-5", "5"},
          equality_row{"5", "5-"}, equality_row{"+5+", "5"}}) {
        int status = expected_equality_status(classes(), row.left, row.right);
        for (const args &argv :
             {with_program({row.left, "-eq", row.right}), deep({row.left, "-eq", row.right})}) {
            SCOPED_TRACE(shown_args(argv));
            EXPECT_EQ(run_late(argv).status, status);
        }
    }
    for (const char *operand : {"+9+", "-9-",
                                "\xa0"
                                "9"}) {
        run_result r = run_late(with_program({"-t", operand}));
        EXPECT_EQ(r.status, expected_terminal_status(classes(), operand)) << visible(operand);
    }
    run_result probe = run_late(with_program({"1", "-eq", probe_operand}));
    EXPECT_EQ(probe.status, 2);
    EXPECT_EQ(visible(probe.err),
              visible(std::string("cond: invalid integer ") + classes().probe_quoted + "\n"));
    // The same from the thread that evaluates deep nesting.
    run_result nested_probe = run_late(deep({"1", "-eq", probe_operand}));
    EXPECT_EQ(nested_probe.status, 2);
    EXPECT_EQ(visible(nested_probe.err),
              visible(std::string("cond: invalid integer ") + classes().probe_quoted + "\n"));
}

TEST_P(LocaleDifferential, Table) {
    SKIP_UNLESS_SAME_BUILD();
    const std::vector<args> &cases = table();
    for (size_t k = 0; k < cases.size(); k++)
        expect_same(with_program(cases[k]), "table row " + std::to_string(k));
}

void LocaleDifferential::expect_every_byte_around_an_integer(int first, int last) {
    SKIP_UNLESS_SAME_BUILD();
    for (int value = first; value <= last; value++) {
        std::string byte(1, static_cast<char>(value));
        std::string what = "byte " + std::to_string(value);
        run_result before = expect_same(with_program({byte + "5", "-eq", "5"}), what);
        EXPECT_EQ(before.status, expected_equality_status(classes(), byte + "5", "5")) << what;
        run_result after = expect_same(with_program({"5", "-eq", "5" + byte}), what);
        EXPECT_EQ(after.status, expected_equality_status(classes(), "5", "5" + byte)) << what;
        run_result around = expect_same(with_program({"-t", byte + "9" + byte}), what);
        EXPECT_EQ(around.status, expected_terminal_status(classes(), byte + "9" + byte)) << what;
    }
}

// Every byte value in two halves, which ctest runs side by side: each half
// starts some 1,100 processes.
TEST_P(LocaleDifferential, EveryByteAroundAnIntegerBelow128) {
    expect_every_byte_around_an_integer(1, 127);
}

TEST_P(LocaleDifferential, EveryByteAroundAnIntegerFrom128) {
    expect_every_byte_around_an_integer(128, 255);
}

// "-t" with standard output on a terminal: strtol reads the descriptor number
// in the locale, where a "-" may be white space that it skips.
TEST_P(LocaleDifferential, TerminalAfterASign) {
    int terminal_side;
    int program_side;
    if (openpty(&terminal_side, &program_side, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal: openpty failed: " << std::strerror(errno);
    fcntl(terminal_side, F_SETFD, FD_CLOEXEC);
    fcntl(program_side, F_SETFD, FD_CLOEXEC);
    for (const char *operand : {"1", "+1", "-1", " -1\t", "-01", "-0", "-2"}) {
        int status = expected_terminal_status(classes(), operand, 1);
        // Deep inside, the innermost group has four arguments, which the
        // general grammar reads; "-t" and its operand alone would be a group of
        // two that the rules by count read apart.
        for (const args &argv : {with_program({"-t", operand}), deep({"-t", operand, "-a", "x"})}) {
            run_result late = expect_same(argv, "standard output a terminal", 0, program_side);
            EXPECT_EQ(late.status, status) << shown_args(argv);
        }
    }
    close(terminal_side);
    close(program_side);
}

// The same generator everywhere, so that a seed names the same vectors with
// any standard library.
class splitmix64 {
  public:
    explicit splitmix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    size_t below(size_t bound) {
        return static_cast<size_t>(next() % bound);
    }

  private:
    std::uint64_t state_;
};

const char *const random_tokens[] = {
    "!",         "(",        ")",    "-a",       "-o",           "-l",     "-n",    "-z",
    "-t",        "-f",       "-d",   "-e",       "-N",           "-eq",    "-ne",   "-lt",
    "-ge",       "=",        "!=",   "-nt",      "-ef",          "x",      "",      "0",
    "12",        "-3",       "+4",   " 7",       "7\t",          "\xa0-7", "7\xa0", "\xe9",
    "\xc3\xa9",  "\xa4\xa4", "\xa4", "\xa1\x40", "\xe3\x80\x80", "a\nb",   "it's",  "/",
    "/dev/null", "\v1",      "1\r",
};

// Bytes for random strings: ASCII letters and digits, white space, controls,
// the quoting marks, and bytes of the upper half.
const char random_bytes[] =
    "a5-+ \t\n\v\f\r\x01\x1b\x7f'`\\@?\x80\x85\xa0\xa1\xa4\xc3\xa9\xe3\xe9\xff";

std::string random_argument(splitmix64 &random) {
    if (random.below(3) != 0)
        return random_tokens[random.below(std::size(random_tokens))];
    std::string text;
    for (size_t k = random.below(6); k > 0; k--)
        text += random_bytes[random.below(sizeof random_bytes - 1)];
    return text;
}

TEST_P(LocaleDifferential, RandomArgumentVectors) {
    SKIP_UNLESS_SAME_BUILD();
    constexpr std::uint64_t seed = 20261221;
    constexpr int vector_count = 400;
    splitmix64 random(seed);
    for (int k = 0; k < vector_count; k++) {
        args argv = {"cond"};
        for (size_t n = 1 + random.below(7); n > 0; n--)
            argv.push_back(random_argument(random));
        expect_same(argv, "seed " + std::to_string(seed) + ", vector " + std::to_string(k));
    }
}

TEST_P(LocaleDifferential, DeepNesting) {
    SKIP_UNLESS_SAME_BUILD();
    child_limits limits;
    limits.stack = stack_limit;
    SKIP_UNLESS_LIMITS_HOLD(limits) << "; the nesting would not reach the evaluation thread";
    const std::vector<args> inner = {
        {"x", "-a", "y"}, {"1", "-eq", probe_operand}, {"\xa0+5", "-eq", "5"}, {"x", "-a", "-f"},
        {"-t", "\xa0+1"},
    };
    for (size_t k = 0; k < inner.size(); k++)
        expect_same(deep(inner[k]), "nested row " + std::to_string(k));
}

TEST_P(LocaleDifferential, StandardOutputThatCannotBeClosed) {
    SKIP_UNLESS_SAME_BUILD();
    const std::vector<args> runs = {
        with_program({}),
        with_program({"x"}),
        with_program({""}),
        with_program({"1", "-eq", probe_operand}),
        with_program({"\xa0+5", "-eq", "5"}),
        deep({"x", "-a", "y"}),
        deep({"1", "-eq", probe_operand}),
    };
    try {
        for (int error_number : failing_close_errors)
            for (size_t k = 0; k < runs.size(); k++)
                expect_same(runs[k],
                            "errno " + std::to_string(error_number) + ", run " + std::to_string(k),
                            error_number);
    } catch (const close_failure_unavailable &why) {
        GTEST_SKIP() << why.what();
    }
}

// The classes come from the variable that setlocale reads for LC_CTYPE: the
// first of LC_ALL, LC_CTYPE and LANG that is set and not empty. Only where
// that names "C" or "POSIX", or none is set, does the program skip loading.
// In the locale named here the signs are blanks, so "-5" is 5.
TEST(CompiledLocaleVariables, ClassesComeFromTheVariableThatSetlocaleReads) {
    const char signs[] = "en_US.ISO-8859-1@signs";
    std::string locpath;
    std::string why_not = prepare_program_locale(test_locale_named(signs), locpath);
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    const std::string named = signs;
    struct row {
        args variables;
        bool signs_are_blank;
    };
    const row rows[] = {
        {{"LC_ALL=" + named}, true},
        {{"LC_CTYPE=" + named}, true},
        {{"LANG=" + named}, true},
        {{"LC_ALL=", "LC_CTYPE=" + named, "LANG=C"}, true},
        {{"LC_CTYPE=", "LANG=" + named}, true},
        {{"LC_MESSAGES=C", "LC_CTYPE=" + named}, true},
        {{"LC_ALL=C", "LC_CTYPE=" + named}, false},
        {{"LC_ALL=POSIX", "LANG=" + named}, false},
        {{"LC_CTYPE=C", "LANG=" + named}, false},
        {{"LC_CTYPE=POSIX", "LANG=" + named}, false},
        {{"LC_NUMERIC=" + named}, false},
        {{}, false},
    };
    for (const row &r : rows) {
        args environment = r.variables;
        environment.push_back(locpath);
        SCOPED_TRACE(shown_args(environment));
        for (const args &argv : {with_program({"-5", "-eq", "5"}), deep({"-5", "-eq", "5"})}) {
            run_result late = run_program(cond_path(), argv, environment);
            EXPECT_EQ(late.status, r.signs_are_blank ? 0 : 1);
            EXPECT_EQ(late.err, "");
            run_result eager = run_program(eager_path(), argv, environment);
            EXPECT_EQ(eager.status, late.status);
        }
    }
}

bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

const char german_libc_messages[] = "/usr/share/locale/de/LC_MESSAGES/libc.mo";

// The system's text after "write error" comes in the language asked for, in
// the locale's character set: the late locale must be in force at that point.
// The C locale takes no translations. musl's texts are its own, and never
// translated.
class GermanWriteError : public LocaleDifferential {};

TEST_P(GermanWriteError, InTheMainThreadAndTheEvaluationThread) {
    if (COND_PROGRAM_ON_GLIBC && !exists(german_libc_messages))
        GTEST_SKIP() << "no German messages of the C library (" << german_libc_messages
                     << ", package libc-l10n)";
    const char *expected = COND_PROGRAM_ON_GLIBC ? "cond: write error: Eingabe-/Ausgabefehler\n"
                                                 : "cond: write error: I/O error\n";
    try {
        for (const args &argv : {with_program({"x"}), deep({"x", "-a", "y"})}) {
            SCOPED_TRACE(shown_args(argv));
            run_result r = run_late(argv, EIO);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(visible(r.err), visible(expected));
        }
    } catch (const close_failure_unavailable &why) {
        GTEST_SKIP() << why.what();
    }
}

// The system's text after "write error" is the C library's own: glibc's and
// musl's differ.
TEST(SystemErrorText, IsTheCLibrarysOwn) {
    struct text_case {
        int error_number;
        const char *glibc;
        const char *musl;
    };
    const text_case cases[] = {
        {EIO, "Input/output error", "I/O error"},
        {ENOSPC, "No space left on device", "No space left on device"},
    };
    try {
        for (const text_case &c : cases) {
            run_result r = run_program(cond_path(), with_program({"x"}),
                                       {"LC_ALL=C", "PATH=/usr/bin:/bin"}, c.error_number);
            EXPECT_EQ(r.status, 2) << c.glibc;
            EXPECT_EQ(r.err, std::string("cond: write error: ") +
                                 (COND_PROGRAM_ON_GLIBC ? c.glibc : c.musl) + "\n");
        }
    } catch (const close_failure_unavailable &why) {
        GTEST_SKIP() << why.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleDifferential,
                         testing::ValuesIn(test_locales().begin(), test_locales().end()),
                         locale_test_name);
INSTANTIATE_TEST_SUITE_P(Locales, GermanWriteError,
                         testing::ValuesIn(test_locales().begin() + 1, test_locales().end()),
                         locale_test_name);

} // namespace
