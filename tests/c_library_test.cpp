// Where the C library decides what a user sees, each library's own result:
// the build's configuration says which library the program is built on.
// glibc starts in the C locale when no locale variable is set, musl in
// C.UTF-8; their UTF-8 locales disagree on which characters are printable.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct library_case {
    const char *name;
    std::vector<std::string> environment; // besides PATH
    const char *operand;                  // of "1 -eq", which is an invalid integer
    const char *glibc_quoted;
    const char *musl_quoted;
};

const library_case library_cases[] = {
    // é: bytes of an unprintable character in the C locale.
    {"no_locale_variable", {}, "\xc3\xa9", "`\\303\\251'", "`\xc3\xa9'"},
    {"empty_locale_variables",
     {"LC_ALL=", "LC_CTYPE=", "LANG="},
     "\xc3\xa9",
     "`\\303\\251'",
     "`\xc3\xa9'"},
    {"c_locale", {"LC_ALL=C"}, "\xc3\xa9", "`\\303\\251'", "`\\303\\251'"},
    // U+FFF9, the interlinear annotation anchor: printable to glibc only.
    {"annotation_anchor",
     {"LC_ALL=C.UTF-8"},
     "\xef\xbf\xb9",
     "`\xef\xbf\xb9'",
     "`\\357\\277\\271'"},
    // U+0378, unassigned: printable to musl only.
    {"unassigned_code_point", {"LC_ALL=C.UTF-8"}, "\xcd\xb8", "`\\315\\270'", "`\xcd\xb8'"},
    // U+00E9 is printable to both.
    {"letter_in_utf8", {"LC_ALL=C.UTF-8"}, "\xc3\xa9", "`\xc3\xa9'", "`\xc3\xa9'"},
};

TEST(CLibrary, QuotingFollowsTheLibrarysLocale) {
    for (const library_case &c : library_cases) {
        std::vector<std::string> environment = c.environment;
        environment.push_back("PATH=/usr/bin:/bin");
        const char *quoted = COND_PROGRAM_ON_GLIBC ? c.glibc_quoted : c.musl_quoted;
        SCOPED_TRACE(c.name);
        expect_case({{"cond", "1", "-eq", c.operand},
                     2,
                     std::string("cond: invalid integer ") + quoted + "\n",
                     environment});
    }
}

} // namespace
