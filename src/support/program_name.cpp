/*
 * Keeps the given name by pointer, uncopied, so it must outlive later diagnostics.
 */
#include "support/program_name.h"

const char *reported_program_name = "";

void name_error_reports(const char *program_name) {
    reported_program_name = program_name != nullptr ? program_name : "";
}
