// The stack guard takes only the end of a stack for memory exhaustion: every
// other fault keeps the action it had, here the default one, so the process
// still dies from the signal.
#include "driver/stack_guard.h"
#include "support/sanitized_build.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

[[noreturn]] void write_to_inaccessible_page() {
    guard_stack_below(__builtin_frame_address(0));
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        _exit(125);
    *static_cast<volatile char *>(page) = 1;
    _exit(0);
}

[[noreturn]] void send_itself(int signal) {
    guard_stack_below(__builtin_frame_address(0));
    kill(getpid(), signal);
    _exit(0);
}

class StackGuard : public testing::Test {
  protected:
    void SetUp() override {
        if (sanitized_build)
            GTEST_SKIP() << "a sanitizer's own handler takes the faults it finds";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(StackGuard, FaultAwayFromTheStackKeepsItsSignal) {
    EXPECT_EXIT(write_to_inaccessible_page(), testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(StackGuard, SignalSentByAProcessKeepsItsAction) {
    EXPECT_EXIT(send_itself(SIGSEGV), testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(send_itself(SIGBUS), testing::KilledBySignal(SIGBUS), "");
}

} // namespace
