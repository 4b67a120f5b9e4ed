// The CTest fixture that compiles the test locales once per run: into the
// directory given, emptied first.
#include "test_locales.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

int main(int arg_count, char **args) {
    if (arg_count != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", args[0]);
        return 2;
    }
    std::error_code error;
    std::filesystem::remove_all(args[1], error);
    if (!std::filesystem::create_directories(args[1], error) || error) {
        std::fprintf(stderr, "cannot create %s: %s\n", args[1], error.message().c_str());
        return 1;
    }
    try {
        return compile_test_locales(args[1]) ? 0 : 1;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
