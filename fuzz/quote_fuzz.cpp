// The quoting engine in every style and buffer size, against its contract.
// Input: a flags byte (bit 0: C or C.UTF-8; bit 1: the next 32 bytes are the
// set of extra escaped bytes), then the text, up to its first NUL.
#include "support/quoting.h"

#include <errno.h>
#include <locale.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

locale_t quote_locales[2];

constexpr size_t guard_size = 16;
constexpr int unchanged_errno = EDOM;

[[noreturn]] void report_broken_contract(const char *what, quote_style style, size_t size) {
    fprintf(stderr, "quoting contract broken: %s (style %s, size %zu)\n", what,
            quote_style_names[static_cast<int>(style)], size);
    abort();
}

void check(bool holds, const char *what, quote_style style, size_t size) {
    if (!holds)
        report_broken_contract(what, style, size);
}

// Every size up to one past the needed length for short results; for long
// ones the edges and a few in between.
std::vector<size_t> sizes_to_try(size_t needed) {
    std::vector<size_t> sizes;
    if (needed <= 128) {
        for (size_t size = 0; size <= needed + 1; size++)
            sizes.push_back(size);
        return sizes;
    }
    for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, needed / 3, needed / 2,
                        needed - 3, needed - 2, needed - 1, needed, needed + 1})
        sizes.push_back(size);
    return sizes;
}

// One call into a buffer of size bytes followed by guard bytes: the needed
// length, what was written, and that nothing was written where it must not be.
void check_one_size(const std::string &text, quote_style style, const quote_settings &settings,
                    size_t size, const std::string &reference) {
    size_t needed = reference.size();
    // Two fill values, so that a stray write of one of them is still caught
    // at the other sizes.
    const char fill = (size % 2 == 0) ? '\xa5' : '\x5a';
    std::vector<char> buffer(size + guard_size, fill);
    size_t length = quote_into_buffer(size == 0 ? nullptr : buffer.data(), size, text.c_str(),
                                      style, &settings);
    check(length == needed, "the needed length depends on the size", style, size);

    size_t stored = needed < size ? needed : size;
    check(memcmp(buffer.data(), reference.data(), stored) == 0,
          "the stored bytes differ from the complete form", style, size);
    size_t end = stored;
    if (needed < size) {
        check(buffer[needed] == '\0', "no NUL although the form fits", style, size);
        end = needed + 1;
    }
    for (size_t k = end; k < size + guard_size; k++)
        check(buffer[k] == fill, k < size ? "written past the form" : "written past the size",
              style, size);
}

bool has_control_bytes(const std::string &text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

bool escapes_are_on(quote_style style) {
    return style == quote_style::c || style == quote_style::escape ||
           style == quote_style::locale || style == quote_style::clocale;
}

// The complete form: measured, then written into a buffer of exactly the
// needed length plus one, and once more into a much larger buffer.
std::string complete_form(const std::string &text, quote_style style,
                          const quote_settings &settings) {
    size_t needed = quote_into_buffer(nullptr, 0, text.c_str(), style, &settings);
    std::vector<char> exact(needed + 1, '\x5a');
    check(quote_into_buffer(exact.data(), exact.size(), text.c_str(), style, &settings) == needed,
          "the needed length changes with a buffer that fits", style, needed + 1);
    check(exact[needed] == '\0', "no NUL with the reported size plus one", style, needed + 1);
    std::vector<char> large(needed * 2 + 64, '\xa5');
    check(quote_into_buffer(large.data(), large.size(), text.c_str(), style, &settings) == needed,
          "the needed length changes with a large buffer", style, large.size());
    check(memcmp(large.data(), exact.data(), needed + 1) == 0,
          "a large buffer gets another text than one of the reported size", style, large.size());
    return std::string(exact.data(), needed);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    quote_locales[0] = newlocale(LC_ALL_MASK, "C", nullptr);
    quote_locales[1] = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    if (quote_locales[1] == nullptr)
        quote_locales[1] = quote_locales[0];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    uselocale(quote_locales[data[0] & 1]);
    quote_settings extra = {quote_style::literal, {}};
    size_t offset = 1;
    if ((data[0] & 2) != 0) {
        if (size < 1 + sizeof extra.extra_escaped_bytes)
            return 0;
        memcpy(extra.extra_escaped_bytes, data + 1, sizeof extra.extra_escaped_bytes);
        offset += sizeof extra.extra_escaped_bytes;
    }
    std::string text(reinterpret_cast<const char *>(data + offset), size - offset);
    text = text.c_str();

    std::string forms[quote_style_count];
    for (int s = 0; s < quote_style_count; s++) {
        auto style = static_cast<quote_style>(s);
        quote_settings settings = extra;
        settings.style = style;
        std::string reference = complete_form(text, style, settings);
        forms[s] = reference;
        for (size_t buffer_size : sizes_to_try(reference.size()))
            check_one_size(text, style, settings, buffer_size, reference);

        // quote_with_settings takes the style from the settings and keeps errno.
        std::vector<char> buffer(reference.size() + 1);
        errno = unchanged_errno;
        size_t length = quote_with_settings(buffer.data(), buffer.size(), text.c_str(), &settings);
        check(errno == unchanged_errno, "quote_with_settings changed errno", style, buffer.size());
        check(length == reference.size() && reference == buffer.data(),
              "quote_with_settings differs from quote_into_buffer", style, buffer.size());

        if (escapes_are_on(style))
            check(!has_control_bytes(reference), "a control byte left unescaped", style, 0);

        // The slots quote with no extra escaped bytes.
        quote_settings plain = {style, {}};
        std::string plain_form = complete_form(text, style, plain);
        for (int slot : {0, 1, 3}) {
            errno = unchanged_errno;
            const char *quoted = quote_in_slot(slot, style, text.c_str());
            check(errno == unchanged_errno, "quote_in_slot changed errno", style, 0);
            check(plain_form == quoted, "a slot holds another text", style, 0);
        }
        if (style == quote_style::locale) {
            errno = unchanged_errno;
            check(plain_form == quote_operand(text.c_str()), "quote_operand differs", style, 0);
            check(errno == unchanged_errno, "quote_operand changed errno", style, 0);
        }
    }

    check(forms[0] == text, "the literal style changed the text", quote_style::literal, 0);
    check(forms[1] == text || forms[1] == forms[2],
          "the shell style is neither the text nor its shell-always form", quote_style::shell, 0);

    std::vector<char> buffer(text.size() + 1);
    check(quote_with_settings(buffer.data(), buffer.size(), text.c_str(), nullptr) == text.size() &&
              text == buffer.data(),
          "no settings is not the literal style", quote_style::literal, buffer.size());
    return 0;
}
