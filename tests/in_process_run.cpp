#include "in_process_run.h"

#include "driver/outcome.h"
#include "support/checked_alloc.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void write_exit_marker() {
    size_t length = std::strlen(exit_handler_ran);
    if (write(1, exit_handler_ran, length) != static_cast<ssize_t>(length))
        _exit(124);
}

} // namespace

run_result run_expression_in_child(const std::vector<std::string> &argv,
                                   const std::function<bool()> &prepare) {
    std::vector<char *> args = exec_vector(argv);
    return run_in_child([&args, &prepare] {
        if (prepare && !prepare())
            _exit(in_process_prepare_failed);
        program_invocation_name = const_cast<char *>("cond");
        failure_status = 2;
        atexit(write_exit_marker);
        exit_with_expression_status(static_cast<int>(args.size() - 1), args.data());
    });
}

uintptr_t main_stack_start() {
    FILE *maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr)
        return 0;
    char line[512];
    uintptr_t start = 0;
    while (std::fgets(line, sizeof line, maps) != nullptr)
        if (std::strstr(line, "[stack]") != nullptr)
            start = std::strtoull(line, nullptr, 16);
    std::fclose(maps);
    return start;
}
