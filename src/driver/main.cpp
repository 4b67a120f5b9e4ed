#include "driver/cursor.h"
#include "driver/eval_stack.h"
#include "support/checked_alloc.h"
#include "support/close_at_exit.h"
#include "support/quoting.h"

#include <locale.h>
#include <stdlib.h>

int main(int arg_count, char **args) {
    setlocale(LC_ALL, "");
    failure_status = 2;
    atexit(close_outputs_at_exit);

    cursor.args = args;
    cursor.arg_count = arg_count;
    cursor.next_arg = 1;

    if (arg_count < 2)
        exit(1);
    bool value = eval_with_room_for_nesting(arg_count - 1);
    if (cursor.next_arg != arg_count)
        parse_failure("extra argument %s", quote_operand(args[cursor.next_arg]));
    exit(value ? 0 : 1);
}
