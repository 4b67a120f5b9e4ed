// Checked allocation: a request that cannot be met ends the run with
// "memory exhausted" and failure_status; zero-byte requests pass through.
#include "support/checked_alloc.h"

#include "cond_config.h"
#include "support/program_name.h"
#include "support/sanitized_build.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

#ifdef __GLIBC__
constexpr bool realloc_of_zero_returns_null = true;
#else
constexpr bool realloc_of_zero_returns_null = false;
#endif

const std::size_t huge_count = std::numeric_limits<std::size_t>::max() - 4096;

std::string memory_exhausted_pattern() {
    std::string name;
    for (const char *c = program_invocation_name; *c != '\0'; c++) {
        if (std::strchr(".[]()*+?{}|^$\\", *c) != nullptr)
            name += '\\';
        name += *c;
    }
    // A sanitizer warns about the refused request on a line of its own first.
    if (sanitized_build)
        return name + ": memory exhausted\n$";
    return "^" + name + ": memory exhausted\n$";
}

} // namespace

class CheckedAllocDeathTest : public testing::Test {
  protected:
    void SetUp() override {
        saved_failure_status_ = failure_status;
        // The line names the program as the driver tells it: here the test
        // binary's argv[0].
        name_error_reports(program_invocation_name);
        if (!sanitized_build)
            return;
        // AddressSanitizer aborts on a request it cannot meet unless its
        // allocator may return null. That option is read only at start, so
        // each death test runs in a freshly started copy of this binary
        // whose environment carries it.
        const char *options = std::getenv("ASAN_OPTIONS");
        had_asan_options_ = options != nullptr;
        saved_asan_options_ = options != nullptr ? options : "";
        std::string with_null = saved_asan_options_;
        if (with_null.find("allocator_may_return_null=1") == std::string::npos)
            with_null +=
                (with_null.empty() ? "" : ":") + std::string("allocator_may_return_null=1");
        setenv("ASAN_OPTIONS", with_null.c_str(), 1);
        saved_style_ = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }

    void TearDown() override {
        failure_status = saved_failure_status_;
        if (!sanitized_build)
            return;
        if (had_asan_options_)
            setenv("ASAN_OPTIONS", saved_asan_options_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
        GTEST_FLAG_SET(death_test_style, saved_style_);
    }

  private:
    int saved_failure_status_ = 0;
    bool had_asan_options_ = false;
    std::string saved_asan_options_;
    std::string saved_style_;
};

TEST_F(CheckedAllocDeathTest, HugeMallocReportsMemoryExhaustedWithFailureStatus) {
    failure_status = 2;
    EXPECT_EXIT(checked_malloc(huge_count), testing::ExitedWithCode(2), memory_exhausted_pattern());
}

TEST_F(CheckedAllocDeathTest, HugeReallocReportsMemoryExhausted) {
    failure_status = 2;
    EXPECT_EXIT(checked_realloc(nullptr, huge_count), testing::ExitedWithCode(2),
                memory_exhausted_pattern());
    EXPECT_EXIT(checked_realloc(checked_malloc(16), huge_count), testing::ExitedWithCode(2),
                memory_exhausted_pattern());
}

TEST_F(CheckedAllocDeathTest, FailureStatusIsReadWhenTheReportIsMade) {
    failure_status = 2;
    EXPECT_EXIT(report_memory_exhausted(), testing::ExitedWithCode(2), memory_exhausted_pattern());
    EXPECT_EXIT(
        {
            failure_status = 1;
            report_memory_exhausted();
        },
        testing::ExitedWithCode(1), memory_exhausted_pattern());
    EXPECT_EXIT(
        {
            failure_status = 3;
            checked_malloc(huge_count);
        },
        testing::ExitedWithCode(3), memory_exhausted_pattern());
}

TEST_F(CheckedAllocDeathTest, ZeroByteRequestsReturnWithoutAMessage) {
    failure_status = 2;
    // glibc's realloc frees the block and returns null for zero bytes, which
    // is the null result that must not count as exhaustion.
    EXPECT_EXIT(
        {
            std::free(checked_malloc(0));
            std::free(checked_realloc(nullptr, 0));
            void *block = checked_realloc(checked_malloc(8), 0);
            std::exit(block == nullptr || !realloc_of_zero_returns_null ? 0 : 3);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST(CheckedAlloc, ReallocOfNullAllocatesAndKeepsContentsWhenGrowing) {
    auto *block = static_cast<unsigned char *>(checked_realloc(nullptr, 64));
    ASSERT_NE(block, nullptr);
    for (int k = 0; k < 64; k++)
        block[k] = static_cast<unsigned char>(k * 7);
    block = static_cast<unsigned char *>(checked_realloc(block, 1 << 20));
    ASSERT_NE(block, nullptr);
    for (int k = 0; k < 64; k++)
        EXPECT_EQ(block[k], static_cast<unsigned char>(k * 7));
    block[(1 << 20) - 1] = 1;
    std::free(block);
}
