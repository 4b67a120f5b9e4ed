#include "driver/outcome.h"
#include "support/checked_alloc.h"
#include "support/close_at_exit.h"
#include "support/environment_locale.h"

#include <stdlib.h>

// The locale is not taken here but where a result first depends on it: the
// quoting of an operand in a diagnostic, the blank check of an integer operand
// at a byte other than space, tab or a digit, "-t" with a "-" sign, and the
// system's text after "write error". Taking it costs more than the whole rest
// of a run in a UTF-8 locale (the C library reads the alias file and a dozen
// locale files), and almost no run reaches one of those places: a string test,
// a file test or a comparison of integers without a sign gives the same result
// in every locale, and where the environment names the C locale nothing is
// loaded. Each of those places takes the locale first, so the status and every
// byte of a diagnostic are what taking it here would give.
int main(int arg_count, char **args) {
#ifdef COND_EAGER_LOCALE
    // The build that takes it at start, as the tests' and benchmarks' reference.
    use_environment_locale();
#endif
    failure_status = 2;
    atexit(close_outputs_at_exit);
    exit_with_expression_status(arg_count, args);
}
