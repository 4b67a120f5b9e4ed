// Preloaded into cond by the stack guard's tests: setlocale sends the whole
// process a signal (SIGSEGV, or the number in SIGNAL_IN_SETLOCALE), as another
// process might at that moment. The signal's default action must end the
// process before kill returns; a run that goes on says so on stderr and ends
// with status 3, as the rest of a run would have ended it in its own way.
// With SIGNAL_IN_SETLOCALE_RETURNS set, setlocale returns null instead; with
// SIGNAL_IN_SETLOCALE_TO_MAIN_THREAD set, the signal goes to the main thread
// alone (the one whose thread id is the process id), from whichever thread
// calls setlocale.
#define _GNU_SOURCE
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

char *setlocale(int category, const char *name) {
    (void)category;
    (void)name;
    const char *number = getenv("SIGNAL_IN_SETLOCALE");
    int signal = number != NULL ? atoi(number) : SIGSEGV;
    if (getenv("SIGNAL_IN_SETLOCALE_TO_MAIN_THREAD") != NULL)
        syscall(SYS_tgkill, getpid(), getpid(), signal);
    else
        kill(getpid(), signal);
    // A caller that ignores the signal: the run goes on, as with a locale
    // that cannot be had.
    if (getenv("SIGNAL_IN_SETLOCALE_RETURNS") != NULL)
        return NULL;
    static const char went_on[] = "the run went on after the signal\n";
    if (write(2, went_on, sizeof went_on - 1) < 0)
        _exit(4);
    _exit(3);
}
