#include "support/environment_locale.h"

#include "support/stack_guard.h"

#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

// No lock: the evaluation may run on a thread of its own, but the main thread
// only waits for it meanwhile, so one thread at a time gets here.
static bool environment_locale_taken = false;
static bool environment_classes_in_force = false;

static bool environment_names_c_locale();
static void load_environment_locale();

void use_environment_locale() {
    if (environment_locale_taken)
        return;
    environment_locale_taken = true;
    environment_classes_in_force = true;
    // Where LC_ALL names the C locale, setlocale would set every category to
    // the one in force since the start. Skipping it matters for the stack: a
    // diagnostic takes the locale deep inside the evaluation, in a run
    // without a group that no guard watches until the loading sets one, and
    // setlocale needs more stack than anything else such a run does (musl's
    // over half a KiB).
    if (environment_names_c_locale())
        return;
    load_environment_locale();
}

// Out of line, so that its frame is the one the guard watches below, and so
// that the check above keeps its small frame in a run that loads nothing.
// Without a group no guard is in force yet, and the stack that the loading
// takes deep in a diagnostic may be more than the run has left: it ends with
// "memory exhausted" instead of a signal. A guard already in force (that of a
// nested run) stays as it is.
[[gnu::noinline]] static void load_environment_locale() {
    guard_stack_below_unless_guarded(__builtin_frame_address(0));
    // Loading a locale probes for files that need not exist, which sets errno;
    // callers such as the quoting promise to leave errno alone. A locale that
    // cannot be loaded leaves the "C" locale in force, as at start.
    int saved_errno = errno;
    setlocale(LC_ALL, "");
    errno = saved_errno;
}

void use_locale_taken_on_another_thread() {
    // Making the global locale this thread's, which it already is, is what
    // points the thread's class tables at it again.
    if (environment_locale_taken)
        uselocale(LC_GLOBAL_LOCALE);
}

static const char *non_empty_variable(const char *name) {
    const char *value = getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

static bool names_c_locale(const char *name) {
    return strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0;
}

// LC_ALL, which overrides every other variable, names the C locale.
static bool environment_names_c_locale() {
    const char *name = non_empty_variable("LC_ALL");
    return name != nullptr && names_c_locale(name);
}

// The variable that setlocale reads for LC_CTYPE, as it reads them: the first
// of LC_ALL, LC_CTYPE and LANG that is set and not empty; none means "C".
static bool environment_names_c_classes() {
    const char *name = non_empty_variable("LC_ALL");
    if (name == nullptr)
        name = non_empty_variable("LC_CTYPE");
    if (name == nullptr)
        name = non_empty_variable("LANG");
    return name == nullptr || names_c_locale(name);
}

void use_environment_character_classes() {
    if (environment_classes_in_force)
        return;
    environment_classes_in_force = true;
    if (!environment_names_c_classes())
        use_environment_locale();
}
