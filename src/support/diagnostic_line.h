// The one writer of a diagnostic line.
#ifndef COND_SUPPORT_DIAGNOSTIC_LINE_H
#define COND_SUPPORT_DIAGNOSTIC_LINE_H

// Writes the program name, ": ", format with operand in place of its "%s"
// (a format without one takes no operand, and a null one may be given) and
// a newline to standard error's descriptor, in one writev (another only for
// what the system leaves unwritten), and marks the run's report as under way
// (failure_being_reported) first. Nothing is formatted or copied, so the
// line needs a few hundred bytes of stack and no allocation, and comes out
// whole where formatted output would not. A write that fails is left so: the
// run ends with failure_status all the same.
void write_diagnostic_line(const char *format, const char *operand);

#endif
