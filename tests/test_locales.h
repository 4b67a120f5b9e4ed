// The locales that the tests run the program in: the system's C and C.UTF-8,
// and locales compiled with localedef from the system's sources. A CTest
// fixture compiles them once per run into the directory named by
// COND_TEST_LOCALES; a test binary run by hand compiles what it needs into a
// directory of its own.
#ifndef COND_TESTS_TEST_LOCALES_H
#define COND_TESTS_TEST_LOCALES_H

#include <ostream>
#include <span>
#include <string>

struct test_locale {
    const char *name;    // the value of LC_ALL
    const char *source;  // what localedef compiles it from; null for the system's own
    const char *charmap; // its character map
    // Class definitions added to the classes that the shipped locales copy
    // ("i18n"), for a locale with classes of its own; null keeps the source's.
    const char *extra_classes;
};

// A test parameter shows as the locale's name.
void PrintTo(const test_locale &locale, std::ostream *out);

// Every locale of the tests, the C locale first: it is the one without message
// translations.
std::span<const test_locale> test_locales();

// The one of test_locales() with this name; aborts when there is none.
const test_locale &test_locale_named(const std::string &name);

// Makes the locale usable: "" when it is, with the LOCPATH entry its runs need
// in locpath_entry (empty for a system locale); otherwise why it cannot be had
// here, for a skip.
std::string prepare_test_locale(const test_locale &locale, std::string &locpath_entry);

// prepare_test_locale for a run of the program under test, which may be built
// on a C library that cannot have the locale (the test programs are always on
// the system's).
std::string prepare_program_locale(const test_locale &locale, std::string &locpath_entry);

// Why the C library of these tests, which is the program's wherever
// prepare_program_locale gave the locale, cannot decode the multibyte
// characters of the locale as the program's quoting does (mbrtowc), or ""
// when it can, and for a single-byte locale, whose bytes are classed without
// decoding. glibc decodes every character set but the few it builds in (UTF-8
// among them) through a conversion module that it loads (gconv), which a
// run-time root made of a cross compiler's libraries alone lacks.
// locpath_entry is what prepare_program_locale gave for the locale. Throws
// std::runtime_error when the locale itself does not load.
std::string why_not_decoded(const test_locale &locale, const std::string &locpath_entry);

// Compiles every locale of test_locales() that needs compiling into directory,
// all at once, except those compiled there before from the same inputs
// (<name>.key: the definition, localedef and the system's locale sources); a
// locale that cannot be compiled here leaves a note with the reason as
// <name>.missing. Returns false, after saying why on stderr, when localedef
// failed on one that it had everything for.
bool compile_test_locales(const std::string &directory);

#endif
