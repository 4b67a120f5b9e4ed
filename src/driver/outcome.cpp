#include "driver/outcome.h"

#include "driver/stack_choice.h"
#include "eval/cursor.h"
#include "support/program_name.h"
#include "support/quoting.h"

#include <stdlib.h>

void exit_with_expression_status(int arg_count, char **args) {
    cursor.args = args;
    cursor.arg_count = arg_count;
    cursor.next_arg = 1;
    name_error_reports(args[0]);
    if (arg_count < 2)
        exit(1);
    bool value = eval_on_enough_stack();
    if (cursor.next_arg != cursor.arg_count)
        parse_failure("extra argument %s", quote_operand(cursor.args[cursor.next_arg]));
    exit(value ? 0 : 1);
}
