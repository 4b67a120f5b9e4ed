// Calls one routine of the support code in a fresh process, before anything
// else has run, as main would be the first to: the state it finds is the one
// the program starts with, not the one a test binary has left behind.
//   first_calls quote TEXT      quote_operand(TEXT) with errno set before it;
//                               the quoted form on stdout, status 3 when errno
//                               changed
//   first_calls exhausted       report_memory_exhausted() before main has set
//                               failure_status
//   first_calls classes         use_environment_character_classes() with errno
//                               set before it; the locale then in force (as
//                               setlocale names it) on stdout, status 3 when
//                               errno changed
#include "support/checked_alloc.h"
#include "support/environment_locale.h"
#include "support/program_name.h"
#include "support/quoting.h"

#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

int main(int arg_count, char **args) {
    // The diagnostic line names the program as the driver tells it.
    name_error_reports(args[0]);
    if (arg_count == 3 && strcmp(args[1], "quote") == 0) {
        errno = EXDEV;
        const char *quoted = quote_operand(args[2]);
        int after = errno;
        fputs(quoted, stdout);
        return after == EXDEV ? 0 : 3;
    }
    if (arg_count == 2 && strcmp(args[1], "exhausted") == 0)
        report_memory_exhausted();
    if (arg_count == 2 && strcmp(args[1], "classes") == 0) {
        errno = EXDEV;
        use_environment_character_classes();
        int after = errno;
        fputs(setlocale(LC_ALL, nullptr), stdout);
        return after == EXDEV ? 0 : 3;
    }
    fputs("usage: first_calls quote TEXT | first_calls exhausted | first_calls classes\n", stderr);
    return 64;
}
