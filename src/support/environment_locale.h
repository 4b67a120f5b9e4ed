// The locale of the environment, taken where a result first depends on it
// rather than at start.
#ifndef COND_SUPPORT_ENVIRONMENT_LOCALE_H
#define COND_SUPPORT_ENVIRONMENT_LOCALE_H

// Sets every locale category from the environment the first time it runs; later
// calls return at once, so a locale set after the first call stays in force.
// errno is left unchanged.
void use_environment_locale();

// Makes the character classes (LC_CTYPE) those of the environment's locale:
// does what use_environment_locale does, except where the environment names
// the C locale for them, which is in force from the start, so nothing needs
// loading. errno is left unchanged.
void use_environment_character_classes();

// Called by a thread after another thread has run and may have taken the
// locale: from then on this thread's character classes are the locale's too.
// The C library keeps the class tables that isprint and isblank read for each
// thread, and setlocale points them at the new locale's only for the thread
// that calls it, while the locale itself, and with it the multibyte decoding,
// is the whole process's.
void use_locale_taken_on_another_thread();

#endif
