// Two locale variables that disagree: the character classes are those of the
// first of LC_ALL, LC_CTYPE and LANG that is set and not empty, both where
// the program decides by the variables alone that the C classes need no
// loading (the blanks of an integer operand) and where it loads the locale
// (the quoting of an operand in a diagnostic). The order of the variables in
// the environment plays no part.
#include "harness.h"
#include "test_locales.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// The classes that a row puts in force.
enum class classes { c, signs, blanks };

const char signs_locale[] = "en_US.ISO-8859-1@signs";   // "+" and "-" blank
const char blanks_locale[] = "en_US.ISO-8859-1@blanks"; // no-break space blank

struct outcome {
    int status;
    std::string err;
};

// Three expressions whose outcome tells the classes apart: a sign that is a
// blank, a no-break space (0xA0) that is a blank, and a Latin-1 letter that
// only the loaded classes make printable.
struct probe {
    strings argv;
    outcome in_c;
    outcome in_signs;
    outcome in_blanks;
};

const probe probes[] = {
    {{"cond", "-5", "-eq", "5"}, {1, ""}, {0, ""}, {1, ""}},
    {{"cond",
      "\xa0"
      "5",
      "-eq", "5"},
     {2, "cond: invalid integer `\\2405'\n"},
     {2, "cond: invalid integer `\xa0"
         "5'\n"},
     {0, ""}},
    {{"cond", "\xe9", "-eq", "1"},
     {2, "cond: invalid integer `\\351'\n"},
     {2, "cond: invalid integer `\xe9'\n"},
     {2, "cond: invalid integer `\xe9'\n"}},
};

const outcome &expected(const probe &p, classes in_force) {
    switch (in_force) {
    case classes::signs:
        return p.in_signs;
    case classes::blanks:
        return p.in_blanks;
    case classes::c:
        break;
    }
    return p.in_c;
}

struct row {
    strings variables;
    classes in_force;
};

run_result run_with(const strings &argv, const strings &variables, const std::string &locpath) {
    strings environment = variables;
    if (!locpath.empty())
        environment.push_back(locpath);
    environment.emplace_back("PATH=/usr/bin:/bin");
    run_result run = run_cond(argv, environment);
    if (run.refused)
        throw std::runtime_error("the kernel refused a short vector");
    return run;
}

} // namespace

TEST(CompiledLocalePrecedence, TheFirstVariableSetDecidesTheClasses) {
    std::string locpath;
    for (const char *name : {signs_locale, blanks_locale}) {
        std::string why_not = prepare_program_locale(test_locale_named(name), locpath);
        if (!why_not.empty())
            GTEST_SKIP() << why_not;
    }
    const std::string signs = signs_locale;
    const std::string blanks = blanks_locale;
    const row rows[] = {
        // LC_ALL over LC_CTYPE, either way round.
        {{"LC_ALL=" + signs, "LC_CTYPE=C"}, classes::signs},
        {{"LC_CTYPE=C", "LC_ALL=" + signs}, classes::signs},
        {{"LC_ALL=" + blanks, "LC_CTYPE=POSIX"}, classes::blanks},
        {{"LC_ALL=C", "LC_CTYPE=" + signs}, classes::c},
        {{"LC_CTYPE=" + signs, "LC_ALL=POSIX"}, classes::c},
        {{"LC_ALL=" + blanks, "LC_CTYPE=" + signs}, classes::blanks},
        {{"LC_ALL=" + signs, "LC_CTYPE=" + blanks, "LANG=C"}, classes::signs},
        // LC_CTYPE over LANG, either way round.
        {{"LC_CTYPE=" + signs, "LANG=C"}, classes::signs},
        {{"LC_CTYPE=C", "LANG=" + blanks}, classes::c},
        {{"LANG=" + signs, "LC_CTYPE=" + blanks}, classes::blanks},
        // An empty variable is as good as none.
        {{"LC_ALL=", "LC_CTYPE=C", "LANG=" + signs}, classes::c},
        {{"LC_ALL=", "LC_CTYPE=" + blanks, "LANG=C"}, classes::blanks},
        {{"LC_ALL=", "LC_CTYPE=", "LANG=" + signs}, classes::signs},
    };
    for (const row &r : rows) {
        for (const probe &p : probes) {
            SCOPED_TRACE(shown_args(r.variables) + shown_args(p.argv));
            const outcome &want = expected(p, r.in_force);
            expect_outcome(run_with(p.argv, r.variables, locpath), want.status, want.err);
        }
    }
}

// The system's own locales, which every C library here has: the quoting of
// a UTF-8 letter shows which variable's locale was loaded.
TEST(LocalePrecedence, TheFirstVariableSetDecidesTheQuoting) {
    std::string locpath;
    std::string why_not = prepare_program_locale(test_locale_named("C.UTF-8"), locpath);
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    const strings argv = {"cond", "\xc3\xa9", "-eq", "1"};
    const std::string in_utf_8 = "cond: invalid integer `\xc3\xa9'\n";
    const std::string in_c = "cond: invalid integer `\\303\\251'\n";
    const struct {
        strings variables;
        const std::string &err;
    } rows[] = {
        {{"LC_ALL=C.UTF-8", "LC_CTYPE=C"}, in_utf_8},
        {{"LC_CTYPE=C", "LC_ALL=C.UTF-8"}, in_utf_8},
        {{"LC_ALL=C", "LC_CTYPE=C.UTF-8"}, in_c},
        {{"LC_CTYPE=C.UTF-8", "LC_ALL=POSIX"}, in_c},
        {{"LC_CTYPE=C.UTF-8", "LANG=C"}, in_utf_8},
        {{"LANG=C.UTF-8", "LC_CTYPE=C"}, in_c},
        {{"LC_ALL=", "LC_CTYPE=C", "LANG=C.UTF-8"}, in_c},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(shown_args(r.variables));
        expect_outcome(run_with(argv, r.variables, locpath), 2, r.err);
    }
}
