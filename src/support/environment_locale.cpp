#include "support/environment_locale.h"

#include <errno.h>
#include <locale.h>

// No lock: the evaluation may run on a thread of its own, but the main thread
// only waits for it meanwhile, so one thread at a time gets here.
static bool environment_locale_taken = false;

void use_environment_locale() {
    if (environment_locale_taken)
        return;
    environment_locale_taken = true;
    // Loading a locale probes for files that need not exist, which sets errno;
    // callers such as the quoting promise to leave errno alone. A locale that
    // cannot be loaded leaves the "C" locale in force, as at start.
    int saved_errno = errno;
    setlocale(LC_ALL, "");
    errno = saved_errno;
}
