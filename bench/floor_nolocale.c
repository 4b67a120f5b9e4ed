/* The floor of a run that needs no locale, the physical limit of cond: what
   bench/floor.c does without taking the locale from the environment. Close
   standard output and standard error at exit, check that nothing was lost,
   and exit. */

#define FLOOR_WITHOUT_LOCALE 1
#include "floor.c"
