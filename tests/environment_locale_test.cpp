// The locale of the environment, taken once, where a result first depends on it.
#include "harness.h"
#include "support/environment_locale.h"
#include "support/quoting.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>

namespace {

// The program's routines take the environment's locale the first time they
// need one. Tests in this process switch locales themselves and otherwise count
// on the "C" locale that every program starts in, so the step is taken here,
// once, before any test, and the process goes back to "C": a later first use
// inside a routine would otherwise switch to the environment's locale under a
// test's feet.
class environment_locale_taken_first : public testing::Environment {
  public:
    void SetUp() override {
        use_environment_locale();
        std::setlocale(LC_ALL, "C");
    }
};

[[maybe_unused]] testing::Environment *const taken_first =
    testing::AddGlobalTestEnvironment(new environment_locale_taken_first);

std::string current_locale() {
    return std::setlocale(LC_ALL, nullptr);
}

TEST(EnvironmentLocale, LaterCallsKeepTheLocaleThatIsInForce) {
    ASSERT_EQ(current_locale(), "C");
    errno = EDOM;
    use_environment_locale();
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(current_locale(), "C");

    locale_scope utf_8("C.UTF-8");
    if (!utf_8.active())
        GTEST_SKIP() << "no C.UTF-8 locale on this system";
    use_environment_locale();
    EXPECT_EQ(current_locale(), "C.UTF-8");
}

// Quoting takes the locale, and then goes on in the one that a test set.
TEST(EnvironmentLocale, QuotingUsesTheLocaleInForce) {
    EXPECT_EQ(visible(quote_operand("caf\xc3\xa9")), visible("`caf\\303\\251'"));
    {
        locale_scope utf_8("C.UTF-8");
        if (!utf_8.active())
            GTEST_SKIP() << "no C.UTF-8 locale on this system";
        EXPECT_EQ(visible(quote_operand("caf\xc3\xa9")), visible("`caf\xc3\xa9'"));
        EXPECT_EQ(current_locale(), "C.UTF-8");
    }
    EXPECT_EQ(visible(quote_operand("\xc3\xa9")), visible("`\\303\\251'"));
}

} // namespace
