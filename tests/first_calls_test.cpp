// The support code's state at start, seen by the first call in a fresh
// process: the test binary itself has taken the locale and may have set the
// failure status long before any test runs.
#include "harness.h"
#include "test_locales.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char *first_calls_path() {
    return FIRST_CALLS_PATH;
}

run_result run_first_call(const std::vector<std::string> &argv,
                          const std::vector<std::string> &env) {
    return run_forked(first_calls_path(), argv, env).result;
}

// The first quoting takes the locale, and loading one (or failing to) sets
// errno on the way; the quoting leaves errno as it found it all the same.
TEST(FirstCall, QuotingThatTakesTheLocaleLeavesErrnoAlone) {
    struct row {
        const char *locale;
        std::string quoted; // of "caf\xc3\xa9"
    };
    const row rows[] = {
        {"C", "`caf\\303\\251'"},
        {"C.UTF-8", "`caf\xc3\xa9'"},
        {"xx_NO.SUCH-LOCALE", "`caf\\303\\251'"},
        {"en_US.ISO-8859-1", "`caf\xc3\xa9'"},
    };
    // A locale that cannot be had here (its package is not installed) is
    // skipped, after the rows that can run have run.
    std::string skipped;
    for (const row &r : rows) {
        SCOPED_TRACE(r.locale);
        std::vector<std::string> env = {std::string("LC_ALL=") + r.locale};
        if (std::string(r.locale) != "xx_NO.SUCH-LOCALE") {
            std::string locpath;
            std::string why_not = prepare_test_locale(test_locale_named(r.locale), locpath);
            if (!why_not.empty()) {
                skipped += std::string(skipped.empty() ? "" : "; ") + "cannot run in " + r.locale +
                           ": " + why_not;
                continue;
            }
            if (!locpath.empty())
                env.push_back(locpath);
        }
        run_result result = run_first_call({"first_calls", "quote", "caf\xc3\xa9"}, env);
        EXPECT_EQ(result.status, 0) << "errno changed";
        EXPECT_EQ(visible(result.out), visible(r.quoted));
        EXPECT_EQ(result.err, "");
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// The character classes take the environment's locale, unless the variable
// that setlocale reads for LC_CTYPE names the C locale, which is in force from
// the start: then nothing is loaded, no other category either.
TEST(FirstCall, CharacterClassesLoadNothingWhereTheEnvironmentNamesC) {
    struct row {
        std::vector<std::string> env;
        std::string locale_after; // as setlocale(LC_ALL, NULL) names it
    };
    const row rows[] = {
        {{"LC_ALL=C.UTF-8"}, "C.UTF-8"},
        {{"LANG=C.UTF-8"}, "C.UTF-8"},
        {{"LC_ALL=", "LC_CTYPE=", "LANG=C.UTF-8"}, "C.UTF-8"},
        {{}, "C"},
        {{"LC_ALL=C", "LANG=C.UTF-8"}, "C"},
        {{"LC_ALL=POSIX", "LANG=C.UTF-8"}, "C"},
        {{"LC_CTYPE=C", "LC_MESSAGES=C.UTF-8"}, "C"},
        {{"LC_CTYPE=POSIX", "LANG=C.UTF-8"}, "C"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(shown_args(r.env));
        run_result result = run_first_call({"first_calls", "classes"}, r.env);
        EXPECT_EQ(result.status, 0) << "errno changed";
        EXPECT_EQ(result.out, r.locale_after);
        EXPECT_EQ(result.err, "");
    }
}

// Before main sets it, the failure status is 1.
TEST(FirstCall, FailureStatusStartsAtOne) {
    run_result r = run_first_call({"/path/to/first_calls", "exhausted"}, {"LC_ALL=C"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/path/to/first_calls: memory exhausted\n");
    EXPECT_EQ(r.out, "");
}

} // namespace
