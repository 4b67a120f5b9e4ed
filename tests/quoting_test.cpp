// The quoting engine as a library: every style, the buffer-size contract, the
// extra escaped bytes, the result slots, errno, and multibyte handling.
#include "harness.h"
#include "shared_cases.h"
#include "support/quoting.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The set of extra escaped bytes starts all zero, so only the style's own rules apply until
// add_extra_escaped sets a bit.
quote_settings settings_for(quote_style style) {
    return quote_settings{style, {}};
}

// The set is a bitmap of 32-bit words. The byte 0xe9 (233) lands in word 233 / 32 = 7, bit 233 %
// 32 = 9. The unsigned parameter keeps the index of a byte above 127 from going negative.
void add_extra_escaped(quote_settings *settings, unsigned char byte) {
    settings->extra_escaped_bytes[byte / 32] |= 1U << (byte % 32);
}

// The complete quoted form, measured first and then written into a buffer of
// exactly the needed size.
std::string quote_fully(const std::string &text, quote_style style,
                        const quote_settings &settings) {
    // A null buffer of size 0 only measures. The returned length leaves out the terminator, hence
    // the extra byte in the buffer below.
    std::size_t length = quote_into_buffer(nullptr, 0, text.c_str(), style, &settings);
    // The non-zero filler matters: a zero-filled vector would pass the terminator check below even
    // if no terminator were written.
    std::vector<char> buffer(length + 1, '\x5a');
    EXPECT_EQ(quote_into_buffer(buffer.data(), buffer.size(), text.c_str(), style, &settings),
              length);
    EXPECT_EQ(buffer[length], '\0');
    return std::string(buffer.data(), length);
}

std::string quote_fully(const std::string &text, quote_style style) {
    return quote_fully(text, style, settings_for(style));
}

// The expected form includes the quote marks of the style, unlike the shared quoting_case rows,
// which in_locale_marks has to wrap first. The text ends at its first zero byte, since it is
// passed on as a C string.
struct style_case {
    std::string text;
    std::string expected;
};

// Each case goes through both ways of quoting: measured and written into a caller's buffer, and
// written into a slot. Slot 1 is reused from case to case, so remains of a longer earlier result
// would show up in the second check.
void expect_style(quote_style style, const std::vector<style_case> &cases) {
    for (const style_case &c : cases) {
        // The style's numeric value is the index of its name, so the enumerators and
        // quote_style_names must keep the same order.
        SCOPED_TRACE(std::string(quote_style_names[static_cast<int>(style)]) + " [" +
                     visible(c.text) + "]");
        EXPECT_EQ(visible(quote_fully(c.text, style)), visible(c.expected));
        EXPECT_STREQ(quote_in_slot(1, style, c.text.c_str()), c.expected.c_str());
    }
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and the scope object
// must live until the end of the test body. The caller's semicolon completes the skip message. It
// expands to two statements, so it cannot be the body of an unbraced if.
#define ENTER_UTF8_LOCALE(scope)                                                                   \
    locale_scope scope("C.UTF-8");                                                                 \
    if (!(scope).active())                                                                         \
    GTEST_SKIP() << "no C.UTF-8 locale on this system"

// Each of these bytes forces the quoted form even in the middle of a text. The apostrophe is left
// out because it is also rewritten inside the quotes, and "#" and "~" because they count only as
// the first byte.
const char bytes_that_restart_shell[] = " !\"$&()*;<=>[^`|?\t\n\r\\";

} // namespace

// The loop runs to quote_style_count, not to the size of the local array, so a new style needs its
// name added here too.
TEST(Quoting, StyleNames) {
    const char *expected[] = {"literal", "shell",  "shell-always", "c",
                              "escape",  "locale", "clocale"};
    for (int k = 0; k < quote_style_count; k++)
        EXPECT_STREQ(quote_style_names[k], expected[k]);
}

// Literal output has no marks and no escapes, even for control bytes. The backslash in "?\?="
// belongs to the source only: it keeps the compiler from reading a trigraph, and the text is two
// question marks and an equals sign.
TEST(Quoting, LiteralWritesTheTextItself) {
    expect_style(quote_style::literal, {
                                           {"", ""},
                                           {"plain", "plain"},
                                           {"it's \"x\" `y`", "it's \"x\" `y`"},
                                           {"a\nb\t\\\x01\x7f\xe9", "a\nb\t\\\x01\x7f\xe9"},
                                           {"?\?=", "?\?="},
                                       });
}

// Position decides for some bytes: "x#" and "a~" stay bare while "#x" and "~" get quotes, and a
// brace needs quotes only when it is the whole text. Control bytes other than tab, newline and
// carriage return do not force quotes either.
TEST(Quoting, ShellLeavesHarmlessTextsBare) {
    expect_style(quote_style::shell, {
                                         {"abc", "abc"},
                                         {"a-b_c.d/e:f%g+h,i]j@k9", "a-b_c.d/e:f%g+h,i]j@k9"},
                                         {"x#", "x#"},
                                         {"a~", "a~"},
                                         {"a{", "a{"},
                                         {"{a", "{a"},
                                         {"{}", "{}"},
                                         {"\a\b\v\f", "\a\b\v\f"},
                                         {"\x01\x7f\xe9", "\x01\x7f\xe9"},
                                     });
}

// An empty text must become a pair of quotes, or it would vanish as a shell word. An apostrophe
// closes the quotes, follows as a backslashed one and opens them again, so "it's" becomes
// 'it'\''s'.
TEST(Quoting, ShellStartsOverAsShellAlways) {
    std::vector<style_case> cases = {
        {"", "''"},     {"a b", "'a b'"}, {"it's", "'it'\\''s'"},
        {"#x", "'#x'"}, {"~", "'~'"},     {"~/x", "'~/x'"},
        {"{", "'{'"},   {"}", "'}'"},     {"\x01 \xe9", "'\x01 \xe9'"},
    };
    for (const char *byte = bytes_that_restart_shell; *byte != '\0'; byte++) {
        // The byte stands between two letters, so the quotes are due to the byte itself and not to
        // its being first.
        std::string text = std::string("x") + *byte + "y";
        cases.push_back({text, "'" + text + "'"});
    }
    expect_style(quote_style::shell, cases);
}

TEST(Quoting, ShellRestartWritesFromTheStartOfTheBuffer) {
    quote_settings settings = settings_for(quote_style::shell);
    // The bare attempt has already stored "abcde" when the blank forces the
    // quoted form, which must replace it.
    char buffer[8];
    std::memset(buffer, '\x5a', sizeof buffer);
    // The result counts the whole quoted form, 8 bytes of text and 2 quotes, although only 5 bytes
    // may be stored.
    EXPECT_EQ(quote_into_buffer(buffer, 5, "abcdef g", quote_style::shell, &settings), 10U);
    // The cut-off form has no terminator, so the content is compared by an explicit count of 5.
    // The filler in the last 3 bytes shows that nothing was written past the given size.
    EXPECT_EQ(std::string(buffer, 5), "'abcd");
    EXPECT_EQ(std::string(buffer + 5, 3), "\x5a\x5a\x5a");
}

// Quotes are added even around harmless texts. A lone apostrophe gives six bytes: the opening
// quote, the four bytes '\'' that stand for it, and the closing quote.
TEST(Quoting, ShellAlways) {
    expect_style(quote_style::shell_always, {
                                                {"", "''"},
                                                {"abc", "'abc'"},
                                                {"it's", "'it'\\''s'"},
                                                {"'", "''\\'''"},
                                                {"a b\n\\\"$`", "'a b\n\\\"$`'"},
                                                {"\x01\x7f\xe9", "'\x01\x7f\xe9'"},
                                            });
}

// A backslash splits a trigraph before its second question mark. With three question marks and
// "=", the first two form no trigraph with the third, so the backslash comes only before the last
// one. Question marks that start no trigraph stay as they are.
TEST(Quoting, CStyleWithTrigraphs) {
    std::vector<style_case> cases = {
        {"", "\"\""},
        {"abc", "\"abc\""},
        {"a\"b", "\"a\\\"b\""},
        {"it's `x`", "\"it's `x`\""},
        {"\n\t\r\\\a\b\v\f", "\"\\n\\t\\r\\\\\\a\\b\\v\\f\""},
        {"\x01\x1f\x7f\xe9", "\"\\001\\037\\177\\351\""},
        {"?", "\"?\""},
        {"?\?", "\"?\?\""},
        {"?\?x", "\"?\?x\""},
        {"?\?\?=", "\"?\?\\?=\""},
        {"?\?=?\?=", "\"?\\?=?\\?=\""},
    };
    // These nine characters are all the possible last characters of a trigraph. The last character
    // itself is written unchanged, the apostrophe included, because the marks here are double
    // quotes.
    for (const char *end = "!'()-/<=>"; *end != '\0'; end++)
        cases.push_back({std::string("?\?") + *end, std::string("\"?\\?") + *end + "\""});
    expect_style(quote_style::c, cases);
}

// With no marks around the text, neither kind of quote needs a backslash, but the backslash itself
// is still doubled. Trigraphs are left whole.
TEST(Quoting, EscapeHasNoMarks) {
    expect_style(quote_style::escape, {
                                          {"", ""},
                                          {"a b", "a b"},
                                          {"it's \"x\"", "it's \"x\""},
                                          {"\n\\", "\\n\\\\"},
                                          {"\x01\xe9", "\\001\\351"},
                                          {"?\?=", "?\?="},
                                      });
}

namespace {

// Between the grave accent and the apostrophe.
std::vector<style_case> in_locale_marks(const std::vector<quoting_case> &cases) {
    std::vector<style_case> marked;
    // The shared rows hold the quoted text without marks, so the marks are added here to get the
    // complete form that expect_style compares.
    for (const quoting_case &c : cases)
        marked.push_back({c.operand, "`" + c.quoted + "'"});
    return marked;
}

} // namespace

TEST(Quoting, LocaleStyle) {
    expect_style(quote_style::locale, in_locale_marks(locale_independent_quoting()));
    // These rows hold only while the C locale is in force: in a UTF-8 locale "caf\xc3\xa9" would
    // keep its last character instead of showing two octal escapes.
    expect_style(quote_style::locale, in_locale_marks(c_locale_quoting()));
}

// The closing mark decides which quote is escaped: here the double quote gets a backslash and the
// apostrophe does not, the reverse of the locale style.
TEST(Quoting, ClocaleStyleUsesDoubleQuotesWithoutTrigraphs) {
    expect_style(quote_style::clocale, {
                                           {"", "\"\""},
                                           {"a\"b", "\"a\\\"b\""},
                                           {"it's `x`", "\"it's `x`\""},
                                           {"?\?=", "\"?\?=\""},
                                           {"\n\x01", "\"\\n\\001\""},
                                       });
}

// The count starts at 1 because a zero byte would end the text. The expected value is built
// without the marks, which are added in the final comparison.
TEST(Quoting, EveryByteAloneInTheLocaleStyleInTheCLocale) {
    for (int v = 1; v < 256; v++) {
        std::string expected;
        switch (v) {
        case '\\':
            expected = "\\\\";
            break;
        case '\'':
            // The apostrophe is the closing mark, so it needs a backslash. The grave accent opens
            // the quotation and takes the printable path below unescaped.
            expected = "\\'";
            break;
        case '\a':
            expected = "\\a";
            break;
        case '\b':
            expected = "\\b";
            break;
        case '\t':
            expected = "\\t";
            break;
        case '\n':
            expected = "\\n";
            break;
        case '\v':
            expected = "\\v";
            break;
        case '\f':
            expected = "\\f";
            break;
        case '\r':
            expected = "\\r";
            break;
        default:
            // The plain range is 32 to 126. Byte 127 and all bytes from 128 on fall to the octal
            // branch in the C locale.
            if (v >= ' ' && v <= '~') {
                expected = std::string(1, static_cast<char>(v));
            } else {
                char octal[8];
                // Three digits are written even for small values, so 1 gives \001 and 255 gives
                // \377, and a digit that follows in the text cannot run into the escape.
                std::snprintf(octal, sizeof octal, "\\%03o", v);
                expected = octal;
            }
        }
        SCOPED_TRACE(v);
        std::string text(1, static_cast<char>(v));
        EXPECT_EQ(quote_operand(text.c_str()), "`" + expected + "'");
    }
}

TEST(Quoting, ExtraEscapedBytes) {
    quote_settings c_settings = settings_for(quote_style::c);
    add_extra_escaped(&c_settings, 'a');
    add_extra_escaped(&c_settings, 'z'); // word 3, bit 26
    add_extra_escaped(&c_settings, '=');
    add_extra_escaped(&c_settings, '@');
    add_extra_escaped(&c_settings, 0xe9);
    EXPECT_EQ(quote_fully("bazaar", quote_style::c, c_settings), "\"b\\a\\z\\a\\ar\"");
    // The third byte of a trigraph goes through the same rule.
    EXPECT_EQ(quote_fully("?\?=", quote_style::c, c_settings), "\"?\\?\\=\"");
    // A printable byte of the character rule gets the backslash; an
    // unprintable one becomes an octal escape only.
    EXPECT_EQ(quote_fully("@\xe9", quote_style::c, c_settings), "\"\\@\\351\"");
    // The count of a measuring call includes the added backslash: two marks, the backslash and the
    // letter make 4.
    EXPECT_EQ(quote_with_settings(nullptr, 0, "a", &c_settings), 4U);

    // Without escapes the set has no effect.
    for (quote_style style :
         {quote_style::literal, quote_style::shell, quote_style::shell_always}) {
        quote_settings settings = settings_for(style);
        add_extra_escaped(&settings, 'a');
        // The shell style stays bare here, so a byte in the set does not force the quoted form
        // either.
        EXPECT_EQ(quote_fully("xax", style, settings),
                  style == quote_style::shell_always ? "'xax'" : "xax");
    }

    quote_settings locale_settings = settings_for(quote_style::locale);
    add_extra_escaped(&locale_settings, 'x');
    EXPECT_EQ(quote_fully("xyx", quote_style::locale, locale_settings), "`\\xy\\x'");
}

// A null settings pointer gives the literal text, 5 bytes. The C style adds two marks and turns
// the newline into two bytes, which makes 8.
TEST(Quoting, QuoteWithSettingsTakesTheStyleFromTheSettings) {
    char buffer[32];
    EXPECT_EQ(quote_with_settings(buffer, sizeof buffer, "it's\n", nullptr), 5U);
    EXPECT_STREQ(buffer, "it's\n");
    quote_settings c_settings = settings_for(quote_style::c);
    EXPECT_EQ(quote_with_settings(buffer, sizeof buffer, "it's\n", &c_settings), 8U);
    EXPECT_STREQ(buffer, "\"it's\\n\"");
    EXPECT_EQ(default_quote_settings.style, quote_style::literal);
    for (std::uint32_t word : default_quote_settings.extra_escaped_bytes)
        EXPECT_EQ(word, 0U);
}

// The rules checked for every size: the result is the full length, the first bytes that fit are
// stored, and a terminator is added only when the size exceeds the length. The shell case "ab c"
// also needs its cut-off output to come from the quoted form.
TEST(Quoting, BufferSizeContract) {
    struct sized_case {
        quote_style style;
        const char *text;
        const char *full;
    } cases[] = {
        {quote_style::locale, "it's", "`it\\'s'"},
        {quote_style::locale, "", "`'"},
        {quote_style::shell, "ab c", "'ab c'"},
        {quote_style::shell, "abc", "abc"},
        {quote_style::shell_always, "it's", "'it'\\''s'"},
        {quote_style::c, "?\?=\x01", "\"?\\?=\\001\""},
        {quote_style::literal, "", ""},
    };
    // The buffer is this much longer than the size passed on, so a write past that size hits
    // filler instead of foreign memory and is noticed.
    const std::size_t guard = 8;
    for (const sized_case &c : cases) {
        std::size_t length = std::strlen(c.full);
        quote_settings settings = settings_for(c.style);
        // The sizes cover nothing stored, every cut-off point, an exact fit without terminator,
        // and spare room. For the 7-byte form of "it's", size 7 stores all of it and size 8 also
        // sets byte 7 to zero.
        for (std::size_t size = 0; size <= length + 2; size++) {
            SCOPED_TRACE(std::string(c.full) + " into " + std::to_string(size));
            std::vector<char> buffer(size + guard, '\x5a');
            EXPECT_EQ(quote_into_buffer(buffer.data(), size, c.text, c.style, &settings), length);
            std::size_t stored = size < length ? size : length;
            EXPECT_EQ(std::string(buffer.data(), stored), std::string(c.full, stored));
            std::size_t untouched_from = stored;
            if (size > length) {
                EXPECT_EQ(buffer[length], '\0');
                untouched_from = length + 1;
            }
            for (std::size_t k = untouched_from; k < buffer.size(); k++)
                EXPECT_EQ(buffer[k], '\x5a') << "byte " << k << " was written";
        }
        EXPECT_EQ(quote_into_buffer(nullptr, 0, c.text, c.style, &settings), length);
        EXPECT_EQ(quote_with_settings(nullptr, 0, c.text, &settings), length);
    }
}

TEST(Quoting, SlotsGrowAndKeepTheirResults) {
    const char *in_slot_0 = quote_in_slot(0, quote_style::locale, "zero");
    const char *in_slot_3 = quote_in_slot(3, quote_style::shell, "three 3");
    EXPECT_STREQ(in_slot_3, "'three 3'");
    EXPECT_STREQ(in_slot_0, "`zero'");
    EXPECT_STREQ(quote_in_slot(2, quote_style::c, "two"), "\"two\"");
    // This slot number is higher than those used above in this test. Using it must not move or
    // change the results already handed out for slots 0 and 3.
    EXPECT_STREQ(quote_in_slot(9, quote_style::escape, "nine\n"), "nine\\n");
    EXPECT_STREQ(in_slot_0, "`zero'");
    EXPECT_STREQ(in_slot_3, "'three 3'");

    // A longer result replaces the buffer; shorter ones then reuse it.
    std::string long_text(1000, 'L');
    // From here on in_slot_3 must not be read, since its buffer may have been replaced.
    const char *grown = quote_in_slot(3, quote_style::literal, long_text.c_str());
    EXPECT_EQ(grown, long_text);
    const char *reused = quote_in_slot(3, quote_style::literal, "short");
    // Both sides are plain pointers, so this compares addresses and proves the buffer was reused.
    // The comparison of grown with long_text above goes by content, because one side is a
    // std::string.
    EXPECT_EQ(reused, grown);
    EXPECT_STREQ(reused, "short");
    EXPECT_EQ(quote_in_slot(3, quote_style::literal, long_text.c_str()), grown);
    EXPECT_STREQ(in_slot_0, "`zero'");
}

// The two pointers are equal, so the first result is lost. A caller that needs two quoted texts at
// once must use separate slots.
TEST(Quoting, SecondCallOverwritesTheFirst) {
    const char *first = quote_operand("one");
    const char *second = quote_operand("two");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "`two'");
}

TEST(Quoting, OperandsAroundTheStaticSlotSize) {
    std::vector<std::size_t> counts(std::begin(static_slot_lengths), std::end(static_slot_lengths));
    counts.push_back(4000);
    for (std::size_t count : counts) {
        SCOPED_TRACE(count);
        std::string text(count, 'a');
        std::string expected = "`" + text + "'";
        const char *quoted = quote_operand(text.c_str());
        EXPECT_EQ(std::strlen(quoted), count + 2);
        EXPECT_EQ(quoted, expected);
        // quote_fully writes into its own buffer, so quoted is still intact here. The call with
        // "x" below overwrites it and therefore has to come last.
        EXPECT_EQ(quoted, quote_fully(text, quote_style::locale));
        // Buffers only grow: a short result lands in the same place.
        EXPECT_EQ(quote_operand("x"), quoted);
    }
}

TEST(Quoting, ErrnoIsLeftAlone) {
    ENTER_UTF8_LOCALE(utf8);
    // Octal \351 is used because a hexadecimal escape would take the following "a" as one more
    // digit. The tail is not valid UTF-8, and a standard multibyte conversion may set errno to
    // EILSEQ on such bytes.
    std::string long_invalid = std::string(600, 'q') + "\351a\xc0";
    quote_settings settings = settings_for(quote_style::locale);

    // A non-zero start value reveals both a cleared and an overwritten errno. The last check
    // starts from 0 to show that no error is left behind.
    errno = EDOM;
    quote_with_settings(nullptr, 0, long_invalid.c_str(), &settings);
    EXPECT_EQ(errno, EDOM);
    quote_with_settings(nullptr, 0, long_invalid.c_str(), nullptr);
    EXPECT_EQ(errno, EDOM);
    quote_in_slot(11, quote_style::c, long_invalid.c_str());
    EXPECT_EQ(errno, EDOM);
    quote_operand(long_invalid.c_str());
    EXPECT_EQ(errno, EDOM);
    errno = 0;
    quote_operand("\xe9");
    EXPECT_EQ(errno, 0);
}

TEST(Quoting, MultibyteCharactersInAUtf8Locale) {
    ENTER_UTF8_LOCALE(utf8);
    expect_style(quote_style::locale, in_locale_marks(utf_8_quoting()));
    expect_style(quote_style::locale, in_locale_marks(locale_independent_quoting()));
    // The first character is printable and stays whole. The second is valid UTF-8 but unprintable,
    // so each of its two bytes becomes an octal escape.
    expect_style(quote_style::escape, {{"\xc3\xa9\xc2\x85", "\xc3\xa9\\302\\205"}});
    // Without escapes every byte of a unit is written as it is.
    expect_style(quote_style::shell, {
                                         {"caf\xc3\xa9", "caf\xc3\xa9"},
                                         {"\xe9\xc2\x85", "\xe9\xc2\x85"},
                                         {"\xc3\xa9 x", "'\xc3\xa9 x'"},
                                     });
    expect_style(quote_style::literal, {{"\xe9\xc3\xa9", "\xe9\xc3\xa9"}});

    // The bytes of a character of several bytes never get an extra backslash.
    quote_settings settings = settings_for(quote_style::locale);
    add_extra_escaped(&settings, 0xc3);
    add_extra_escaped(&settings, 0xa9);
    // The "@" shows that the set is in force: it gets its backslash while the two bytes of the
    // character before it, also in the set, do not.
    add_extra_escaped(&settings, '@');
    EXPECT_EQ(quote_fully("\xc3\xa9@", quote_style::locale, settings), "`\xc3\xa9\\@'");
}

// The first three checks compare addresses: a mark that needs no translation comes back as the
// very pointer passed in. For clocale only the content is fixed.
TEST(Quoting, TranslateQuoteMark) {
    const char *grave = "`";
    const char *apostrophe = "'";
    EXPECT_EQ(translate_quote_mark(grave, quote_style::locale), grave);
    EXPECT_EQ(translate_quote_mark(apostrophe, quote_style::locale), apostrophe);
    EXPECT_EQ(translate_quote_mark(grave, quote_style::c), grave);
    EXPECT_STREQ(translate_quote_mark(grave, quote_style::clocale), "\"");
    EXPECT_STREQ(translate_quote_mark(apostrophe, quote_style::clocale), "\"");
}

// The abort happens in a child process, so the test run goes on. The empty pattern accepts
// whatever is written to standard error.
TEST(QuotingDeathTest, NegativeSlotAborts) {
    EXPECT_EXIT(quote_in_slot(-1, quote_style::locale, "x"), testing::KilledBySignal(SIGABRT), "");
}
