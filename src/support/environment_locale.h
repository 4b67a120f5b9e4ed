// The locale of the environment, taken where a result first depends on it
// rather than at start.
#ifndef COND_SUPPORT_ENVIRONMENT_LOCALE_H
#define COND_SUPPORT_ENVIRONMENT_LOCALE_H

// Sets every locale category from the environment the first time it runs; later
// calls return at once, so a locale set after the first call stays in force.
// errno is left unchanged.
void use_environment_locale();

#endif
