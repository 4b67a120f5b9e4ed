#include "support/quoting.h"

#include "support/checked_alloc.h"
#include "support/environment_locale.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

const char *const quote_style_names[quote_style_count] = {
    "literal", "shell", "shell-always", "c", "escape", "locale", "clocale",
};

const quote_settings default_quote_settings = {quote_style::literal, {}};

static char initial_slot_buffer[256];
static quote_slot initial_slot = {sizeof initial_slot_buffer, initial_slot_buffer};
static quote_slot *quote_slots = &initial_slot;
static unsigned quote_slot_count = 1;

namespace {

// The output of one quoting call: bytes past size are counted, never stored.
struct quote_output {
    char *buffer;
    std::size_t size;
    std::size_t length;
};

// Signals that the "shell" style must start over as "shell-always".
constexpr std::size_t restart_needed = static_cast<std::size_t>(-1);

} // namespace

static void put_byte(quote_output *out, char byte) {
    if (out->length < out->size)
        out->buffer[out->length] = byte;
    out->length++;
}

static void put_text(quote_output *out, const char *text) {
    for (; *text != '\0'; text++)
        put_byte(out, *text);
}

static void put_octal_escape(quote_output *out, unsigned char byte) {
    put_byte(out, '\\');
    put_byte(out, static_cast<char>('0' + byte / 64));
    put_byte(out, static_cast<char>('0' + byte / 8 % 8));
    put_byte(out, static_cast<char>('0' + byte % 8));
}

static bool is_extra_escaped(const quote_settings *settings, unsigned char byte) {
    return (settings->extra_escaped_bytes[byte / 32] >> (byte % 32) & 1U) != 0;
}

static void put_plain(quote_output *out, bool escapes, const quote_settings *settings,
                      unsigned char byte) {
    if (escapes && is_extra_escaped(settings, byte))
        put_byte(out, '\\');
    put_byte(out, static_cast<char>(byte));
}

// Bytes that the "shell" style cannot leave bare; elsewhere they are plain.
static bool is_shell_special(unsigned char byte) {
    switch (byte) {
    case ' ':
    case '!':
    case '"':
    case '$':
    case '&':
    case '(':
    case ')':
    case '*':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case '^':
    case '`':
    case '|':
        return true;
    default:
        return false;
    }
}

// "%", "+" to ":" (which holds ",-./" and the digits), the letters, "]" and "_".
static bool is_always_plain(unsigned char byte) {
    return byte == '%' || (byte >= '+' && byte <= ':') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') || byte == ']' || byte == '_';
}

static bool is_shell_special_in_later_byte(unsigned char byte) {
    return byte == '[' || byte == '\\' || byte == '^' || byte == '`' || byte == '|';
}

static bool is_trigraph_end(unsigned char byte) {
    return byte != '\0' && strchr("!'()-/<=>", byte) != nullptr;
}

static const char *letter_escape(unsigned char byte) {
    switch (byte) {
    case '\a':
        return "\\a";
    case '\b':
        return "\\b";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\v':
        return "\\v";
    case '\f':
        return "\\f";
    case '\r':
        return "\\r";
    case '\\':
        return "\\\\";
    default:
        return nullptr;
    }
}

// A control byte with a letter escape, or the backslash: escaped when escapes
// are on, else written unchanged.
static void put_letter_escaped(quote_output *out, bool escapes, unsigned char byte) {
    if (escapes)
        put_text(out, letter_escape(byte));
    else
        put_byte(out, static_cast<char>(byte));
}

namespace {

// One character found by the character rule.
struct char_unit {
    std::size_t length;
    bool printable;
};

} // namespace

// Finds the character that starts at text[i]. Returns restart_needed as the
// length when the "shell" style must start over.
static char_unit find_char_unit(const char *text, std::size_t i, std::size_t *text_length,
                                bool single_byte_locale, quote_style style) {
    auto c = static_cast<unsigned char>(text[i]);
    if (single_byte_locale)
        return {1, isprint(c) != 0};

    if (*text_length == restart_needed)
        *text_length = strlen(text);

    char_unit unit = {0, true};
    mbstate_t state;
    memset(&state, 0, sizeof state);
    for (;;) {
        wchar_t wide;
        std::size_t start = i + unit.length;
        std::size_t k = mbrtowc(&wide, text + start, *text_length - start, &state);
        if (k == 0)
            break;
        if (k == static_cast<std::size_t>(-1)) {
            unit.printable = false;
            break;
        }
        if (k == static_cast<std::size_t>(-2)) {
            unit.printable = false;
            unit.length = *text_length - i;
            break;
        }
        if (style == quote_style::shell) {
            for (std::size_t j = 1; j < k; j++)
                if (is_shell_special_in_later_byte(static_cast<unsigned char>(text[start + j])))
                    return {restart_needed, false};
        }
        if (iswprint(static_cast<wint_t>(wide)) == 0)
            unit.printable = false;
        unit.length += k;
        if (mbsinit(&state) != 0)
            break;
    }
    if (unit.length == 0)
        unit.length = 1;
    return unit;
}

static void put_char_unit(quote_output *out, bool escapes, const quote_settings *settings,
                          const char *bytes, char_unit unit) {
    if (!escapes || (unit.printable && unit.length > 1)) {
        for (std::size_t j = 0; j < unit.length; j++)
            put_byte(out, bytes[j]);
    } else if (unit.length == 1 && unit.printable) {
        put_plain(out, escapes, settings, static_cast<unsigned char>(bytes[0]));
    } else {
        for (std::size_t j = 0; j < unit.length; j++)
            put_octal_escape(out, static_cast<unsigned char>(bytes[j]));
    }
}

// The body of quote_into_buffer. Returns restart_needed when the "shell"
// style meets something it cannot leave bare.
static std::size_t quote_once(quote_output *out, const char *text, quote_style style,
                              const quote_settings *settings) {
    bool escapes = false;
    const char *closing_mark = nullptr;
    std::size_t closing_length = 0;

    switch (style) {
    case quote_style::shell_always:
        put_byte(out, '\'');
        closing_mark = "'";
        break;
    case quote_style::c:
        put_byte(out, '"');
        escapes = true;
        closing_mark = "\"";
        break;
    case quote_style::escape:
        escapes = true;
        break;
    case quote_style::locale:
    case quote_style::clocale:
        put_text(out, translate_quote_mark("`", style));
        closing_mark = translate_quote_mark("'", style);
        escapes = true;
        break;
    case quote_style::literal:
    case quote_style::shell:
        break;
    }
    if (closing_mark != nullptr)
        closing_length = strlen(closing_mark);

    bool shell = style == quote_style::shell;
    bool single_byte_locale = MB_CUR_MAX == 1;
    std::size_t text_length = restart_needed; // measured when first needed
    std::size_t i = 0;
    while (text[i] != '\0') {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t consumed = 1;

        if (escapes && closing_length != 0 && text[i] == closing_mark[0] &&
            strncmp(text + i, closing_mark, closing_length) == 0)
            put_byte(out, '\\');

        switch (c) {
        case '\t':
        case '\n':
        case '\r':
        case '\\':
            if (shell)
                return restart_needed;
            put_letter_escaped(out, escapes, c);
            break;
        case '\a':
        case '\b':
        case '\v':
        case '\f':
            put_letter_escaped(out, escapes, c);
            break;
        case '#':
        case '~':
            if (shell && i == 0)
                return restart_needed;
            put_plain(out, escapes, settings, c);
            break;
        case '{':
        case '}':
            if (shell && i == 0 && text[1] == '\0')
                return restart_needed;
            put_plain(out, escapes, settings, c);
            break;
        case '\'':
            if (shell)
                return restart_needed;
            if (style == quote_style::shell_always)
                put_text(out, "'\\''");
            else
                put_plain(out, escapes, settings, c);
            break;
        case '?':
            if (shell)
                return restart_needed;
            if (style == quote_style::c && text[i + 1] == '?' &&
                is_trigraph_end(static_cast<unsigned char>(text[i + 2]))) {
                put_text(out, "?\\?");
                put_plain(out, escapes, settings, static_cast<unsigned char>(text[i + 2]));
                consumed = 3;
            } else {
                put_plain(out, escapes, settings, c);
            }
            break;
        default:
            if (is_shell_special(c)) {
                if (shell)
                    return restart_needed;
                put_plain(out, escapes, settings, c);
            } else if (is_always_plain(c)) {
                put_plain(out, escapes, settings, c);
            } else {
                char_unit unit = find_char_unit(text, i, &text_length, single_byte_locale, style);
                if (unit.length == restart_needed)
                    return restart_needed;
                put_char_unit(out, escapes, settings, text + i, unit);
                consumed = unit.length;
            }
            break;
        }
        i += consumed;
    }

    if (i == 0 && shell)
        return restart_needed;
    if (closing_mark != nullptr)
        put_text(out, closing_mark);
    if (out->length < out->size)
        out->buffer[out->length] = '\0';
    return out->length;
}

std::size_t quote_into_buffer(char *buffer, std::size_t size, const char *text, quote_style style,
                              const quote_settings *settings) {
    quote_output out = {buffer, size, 0};
    std::size_t length = quote_once(&out, text, style, settings);
    if (length == restart_needed)
        return quote_into_buffer(buffer, size, text, quote_style::shell_always, settings);
    return length;
}

std::size_t quote_with_settings(char *buffer, std::size_t size, const char *text,
                                const quote_settings *settings) {
    int saved_errno = errno;
    if (settings == nullptr)
        settings = &default_quote_settings;
    std::size_t length = quote_into_buffer(buffer, size, text, settings->style, settings);
    errno = saved_errno;
    return length;
}

const char *translate_quote_mark(const char *mark, quote_style style) {
    return style == quote_style::clocale ? "\"" : mark;
}

static void grow_slot_table(std::size_t new_count) {
    if (new_count > static_cast<std::size_t>(-1) / sizeof(quote_slot))
        report_memory_exhausted();
    if (quote_slots == &initial_slot) {
        auto *table =
            static_cast<quote_slot *>(checked_realloc(nullptr, new_count * sizeof(quote_slot)));
        table[0] = initial_slot;
        quote_slots = table;
    } else {
        quote_slots =
            static_cast<quote_slot *>(checked_realloc(quote_slots, new_count * sizeof(quote_slot)));
    }
    for (std::size_t k = quote_slot_count; k < new_count; k++)
        quote_slots[k] = quote_slot{0, nullptr};
    quote_slot_count = static_cast<unsigned>(new_count);
}

const char *quote_in_slot(int n, quote_style style, const char *text) {
    int saved_errno = errno;
    if (n < 0)
        abort();
    if (static_cast<unsigned>(n) >= quote_slot_count)
        grow_slot_table(static_cast<std::size_t>(n) + 1);

    quote_settings settings = {style, {}};
    quote_slot *slot = &quote_slots[n];
    std::size_t length = quote_with_settings(slot->buffer, slot->size, text, &settings);
    if (length >= slot->size) {
        slot->size = length + 1;
        if (slot->buffer != initial_slot_buffer)
            free(slot->buffer);
        slot->buffer = static_cast<char *>(checked_malloc(slot->size));
        quote_with_settings(slot->buffer, slot->size, text, &settings);
    }
    errno = saved_errno;
    return slot->buffer;
}

// The locale is taken here and not in the engine below, which quotes in whatever
// locale is in force, so that its tests and the fuzzer can choose one themselves.
const char *quote_operand(const char *text) {
    use_environment_locale();
    return quote_in_slot(0, quote_style::locale, text);
}
