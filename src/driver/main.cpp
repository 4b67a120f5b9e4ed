#include "driver/eval_stack.h"
#include "support/checked_alloc.h"
#include "support/close_at_exit.h"

#include <locale.h>
#include <stdlib.h>

int main(int arg_count, char **args) {
    setlocale(LC_ALL, "");
    failure_status = 2;
    atexit(close_outputs_at_exit);
    run_expression(arg_count, args);
}
