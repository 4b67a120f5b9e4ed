// The program, which takes the locale where a result first depends on it,
// against the same program built to take it at start: both must give the same
// status and the same bytes on standard error and output. In the C and a UTF-8
// locale, and in locales compiled here with localedef: a single-byte one whose
// upper half is printable, a double-byte one that is not UTF-8, and a
// single-byte one with more blanks than space and tab. German system messages
// are asked for throughout. The runs: a table of arguments, every byte value
// around an integer operand, random argument vectors, nesting deep enough for
// the evaluation thread, and a standard output whose close fails.
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <locale.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char *eager_path() {
    return COND_EAGER_PATH;
}

using args = std::vector<std::string>;

// A close of descriptor 1 that fails with this error number: EIO has an ASCII
// German text, ENOSPC one with umlauts, which the C library converts to the
// locale's character set.
constexpr int failing_close_errors[] = {EIO, ENOSPC};

struct close_failure_unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

#if defined(__x86_64__)
constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t native_audit_arch = 0; // no filter here; those tests skip
#endif

// The descriptor number is the low half of the system call's first argument.
constexpr std::uint32_t first_argument_low_half =
    offsetof(seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);

// From here on, across exec too, close(1) fails with error_number. Only a few
// file systems fail a close by themselves (NFS, FUSE), so the kernel is told to
// refuse the call; descriptor 1 then stays open, which the program cannot tell
// from a close that failed after releasing it, since it never uses it again.
bool make_close_of_stdout_fail(int error_number) {
    if (native_audit_arch == 0)
        return false;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_audit_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, first_argument_low_half),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error_number) & SECCOMP_RET_DATA)),
    };
    sock_fprog filter = {static_cast<unsigned short>(std::size(program)), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Deep nesting goes to the evaluation thread under this stack limit.
constexpr rlim_t stack_limit = rlim_t{512} << 10;

// Runs program with exactly argv and environment under stack_limit, with
// close(1) failing with failing_close_errno when it is not 0.
run_result run_program(const char *program, const args &argv, const args &environment,
                       int failing_close_errno = 0) {
    auto prepare = [failing_close_errno] {
        rlimit stack;
        if (getrlimit(RLIMIT_STACK, &stack) != 0)
            return false;
        stack.rlim_cur = stack_limit;
        if (setrlimit(RLIMIT_STACK, &stack) != 0)
            return false;
        return failing_close_errno == 0 || make_close_of_stdout_fail(failing_close_errno);
    };
    try {
        return run_forked(program, argv, environment, prepare).result;
    } catch (const child_preparation_failed &) {
        if (failing_close_errno == 0)
            throw;
        throw close_failure_unavailable("the system refuses a seccomp filter");
    }
}

// --- The locales.

struct test_locale {
    const char *name;    // the value of LC_ALL
    const char *source;  // what localedef compiles it from; null for the system's own
    const char *charmap; // its character map
    // The source's character classes, with the no-break space (0xA0) and the
    // next-line control (0x85) added to the blanks, as a locale may define.
    bool wide_blanks;
    // How "invalid integer" shows the operand probe_operand in this locale.
    const char *probe_quoted;
};

// A UTF-8 letter, the Big5 character 0xA4A4 and a lone Big5 lead byte.
const char probe_operand[] = "\xc3\xa9\xa4\xa4\xa4";

// The C locale first: it is the one without message translations.
const test_locale test_locales[] = {
    {"C", nullptr, nullptr, false, "`\\303\\251\\244\\244\\244'"},
    {"C.UTF-8", nullptr, nullptr, false, "`\xc3\xa9\\244\\244\\244'"},
    {"en_US.ISO-8859-1", "en_US", "ISO-8859-1", false, "`\xc3\xa9\xa4\xa4\xa4'"},
    {"zh_TW.BIG5", "zh_TW", "BIG5", false, "`\xc3\xa9\xa4\xa4\\244'"},
    {"en_US.ISO-8859-1@blanks", "en_US", "ISO-8859-1", true, "`\xc3\xa9\xa4\xa4\xa4'"},
};

void PrintTo(const test_locale &locale, std::ostream *out) {
    *out << locale.name;
}

// The locale source for wide_blanks: LC_CTYPE from the classes that the
// shipped locales copy, with two more blanks (which must be white space too);
// every other category from source.
std::string wide_blanks_source(const std::string &source) {
    std::string text = "comment_char %\nescape_char /\n\nLC_CTYPE\ncopy \"i18n\"\n"
                       "blank <U00A0>;<U0085>\nspace <U00A0>;<U0085>\nEND LC_CTYPE\n";
    for (const char *category :
         {"LC_COLLATE", "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "LC_MESSAGES", "LC_PAPER",
          "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
        text += std::string("\n") + category + "\ncopy \"" + source + "\"\nEND " + category + "\n";
    return text;
}

const char i18n_directory[] = "/usr/share/i18n";

std::string find_localedef() {
    std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    path += ":/usr/bin:/usr/sbin:/bin:/sbin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string candidate = path.substr(start, end - start) + "/localedef";
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

void write_file(const std::string &path, const std::string &text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);
    if (!written)
        throw std::runtime_error("cannot write " + path);
}

class LocaleDifferential : public testing::TestWithParam<test_locale> {
  protected:
    static void TearDownTestSuite() {
        if (!locale_directory_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(locale_directory_, ignored);
            locale_directory_.clear();
        }
    }

    void SetUp() override {
        const test_locale &locale = GetParam();
        environment_ = {std::string("LC_ALL=") + locale.name, "LANGUAGE=de"};
        // Nothing to compare there: musl takes any other locale name as
        // C.UTF-8.
        if (locale.source != nullptr && !COND_PROGRAM_ON_GLIBC)
            GTEST_SKIP() << "the program is built on musl, which has no locale whose character "
                            "set is other than UTF-8, and none with more blanks: "
                         << locale.name;
        if (locale.source == nullptr) {
            locale_t system_locale = newlocale(LC_ALL_MASK, locale.name, nullptr);
            if (system_locale == nullptr)
                GTEST_SKIP() << "the system has no " << locale.name << " locale";
            freelocale(system_locale);
            return;
        }
        std::string why_not = compile(locale);
        if (!why_not.empty())
            GTEST_SKIP() << why_not;
        environment_.push_back("LOCPATH=" + locale_directory_);
    }

    // Compiles the locale into the suite's directory; gives why it cannot be
    // compiled here, or "" when it is ready.
    static std::string compile(const test_locale &locale) {
        std::string localedef = find_localedef();
        if (localedef.empty())
            return "no localedef (package libc-bin or locales) to compile test locales with";
        std::string charmap = std::string(i18n_directory) + "/charmaps/" + locale.charmap;
        std::string source = std::string(i18n_directory) + "/locales/" + locale.source;
        if (!exists(charmap + ".gz") && !exists(charmap))
            return "no character map " + charmap + " (package locales)";
        if (!exists(source))
            return "no locale source " + source + " (package locales)";
        if (locale.wide_blanks && !exists(std::string(i18n_directory) + "/locales/i18n"))
            return "no locale source " + std::string(i18n_directory) + "/locales/i18n";
        if (locale_directory_.empty()) {
            char name[] = "/tmp/cond-locales-XXXXXX";
            if (mkdtemp(name) == nullptr)
                throw std::runtime_error("mkdtemp failed");
            locale_directory_ = name;
        }
        std::string output = locale_directory_ + "/" + locale.name;
        if (exists(output + "/LC_CTYPE"))
            return "";
        std::string input = locale.source;
        if (locale.wide_blanks) {
            input = output + ".source";
            write_file(input, wide_blanks_source(locale.source));
        }
        // Status 1 means warnings only; what counts is that the locale is there.
        run_result compiled =
            run_program(localedef.c_str(), {"localedef", "-i", input, "-f", locale.charmap, output},
                        {"PATH=/usr/bin:/bin"});
        if (!exists(output + "/LC_CTYPE"))
            throw std::runtime_error("localedef could not compile " + std::string(locale.name) +
                                     ": status " + std::to_string(compiled.status) + ", " +
                                     compiled.err);
        return "";
    }

    void expect_same(const args &argv, const std::string &what, int failing_close_errno = 0) {
        run_result eager = run_program(eager_path(), argv, environment_, failing_close_errno);
        run_result late = run_program(cond_path(), argv, environment_, failing_close_errno);
        SCOPED_TRACE(std::string("LC_ALL=") + GetParam().name + " " + what + shown_args(argv));
        EXPECT_EQ(eager.signal, 0);
        EXPECT_EQ(late.signal, eager.signal);
        EXPECT_EQ(late.status, eager.status);
        EXPECT_EQ(visible(late.err), visible(eager.err));
        EXPECT_EQ(visible(late.out), visible(eager.out));
    }

    run_result run_late(const args &argv, int failing_close_errno = 0) {
        return run_program(cond_path(), argv, environment_, failing_close_errno);
    }

    args environment_;
    static inline std::string locale_directory_;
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
args nested(const args &inner, int depth = 3000) {
    args argv = {"cond"};
    argv.insert(argv.end(), static_cast<size_t>(depth), "(");
    argv.insert(argv.end(), inner.begin(), inner.end());
    argv.insert(argv.end(), static_cast<size_t>(depth), ")");
    return argv;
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

TEST_P(LocaleDifferential, LocaleIsInForce) {
    run_result blank = run_late(with_program({"\xa0+5", "-eq", "5"}));
    EXPECT_EQ(blank.status, GetParam().wide_blanks ? 0 : 2);
    run_result probe = run_late(with_program({"1", "-eq", probe_operand}));
    EXPECT_EQ(probe.status, 2);
    EXPECT_EQ(visible(probe.err),
              visible(std::string("cond: invalid integer ") + GetParam().probe_quoted + "\n"));
    // The same from the thread that evaluates deep nesting.
    run_result deep = run_late(nested({"1", "-eq", probe_operand}));
    EXPECT_EQ(deep.status, 2);
    EXPECT_EQ(visible(deep.err),
              visible(std::string("cond: invalid integer ") + GetParam().probe_quoted + "\n"));
}

TEST_P(LocaleDifferential, Table) {
    SKIP_UNLESS_SAME_BUILD();
    const std::vector<args> &cases = table();
    for (size_t k = 0; k < cases.size(); k++)
        expect_same(with_program(cases[k]), "table row " + std::to_string(k));
}

// Every byte value before and after an integer operand, for the comparisons
// and for "-t".
TEST_P(LocaleDifferential, EveryByteAroundAnInteger) {
    SKIP_UNLESS_SAME_BUILD();
    for (int value = 1; value < 256; value++) {
        std::string byte(1, static_cast<char>(value));
        std::string what = "byte " + std::to_string(value);
        expect_same(with_program({byte + "5", "-eq", "5"}), what);
        expect_same(with_program({"5", "-eq", "5" + byte}), what);
        expect_same(with_program({"-t", byte + "9" + byte}), what);
    }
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
    const std::vector<args> inner = {
        {"x", "-a", "y"}, {"1", "-eq", probe_operand}, {"\xa0+5", "-eq", "5"}, {"x", "-a", "-f"},
        {"-t", "\xa0+1"},
    };
    for (size_t k = 0; k < inner.size(); k++)
        expect_same(nested(inner[k]), "nested row " + std::to_string(k));
}

TEST_P(LocaleDifferential, StandardOutputThatCannotBeClosed) {
    SKIP_UNLESS_SAME_BUILD();
    const std::vector<args> runs = {
        with_program({}),
        with_program({"x"}),
        with_program({""}),
        with_program({"1", "-eq", probe_operand}),
        with_program({"\xa0+5", "-eq", "5"}),
        nested({"x", "-a", "y"}),
        nested({"1", "-eq", probe_operand}),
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
        for (const args &argv : {with_program({"x"}), nested({"x", "-a", "y"})}) {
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

INSTANTIATE_TEST_SUITE_P(Locales, LocaleDifferential, testing::ValuesIn(test_locales),
                         locale_test_name);
INSTANTIATE_TEST_SUITE_P(Locales, GermanWriteError,
                         testing::ValuesIn(std::begin(test_locales) + 1, std::end(test_locales)),
                         locale_test_name);

} // namespace
