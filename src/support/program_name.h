// The program's name, with which every diagnostic line begins.
#ifndef COND_SUPPORT_PROGRAM_NAME_H
#define COND_SUPPORT_PROGRAM_NAME_H

// args[0], which the driver gives before anything can fail. Until then, and
// for a null name, it is empty, as the C library's program name is for an
// empty argument vector.
extern const char *reported_program_name;

void name_error_reports(const char *program_name);

#endif
