// Compiles the test locales into the directory given, keeping those compiled
// there before from the same inputs. The build runs it once with --at-build,
// where a locale that cannot be compiled is left to the tests to report; the
// CTest fixture runs it again before the tests in those locales, and fails
// then.
#include "test_locales.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

int main(int arg_count, char **args) {
    bool at_build = arg_count == 3 && std::strcmp(args[2], "--at-build") == 0;
    if (arg_count != 2 && !at_build) {
        std::fprintf(stderr, "usage: %s DIRECTORY [--at-build]\n", args[0]);
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(args[1], error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", args[1], error.message().c_str());
        return 1;
    }
    bool compiled = false;
    try {
        compiled = compile_test_locales(args[1]);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
    }
    if (!compiled && at_build)
        std::fprintf(stderr, "the test locales are not all there; test_locales.compile will "
                             "try again and say why\n");
    return compiled || at_build ? 0 : 1;
}
