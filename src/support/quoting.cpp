#include "support/quoting.h"

#include "support/checked_alloc.h"
#include "support/environment_locale.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

namespace {

// One reusable result: a buffer of size bytes, owned by the slot.
struct quote_slot {
    size_t size;
    char *buffer;
};

// The output of one quoting call: bytes past size are counted, never stored.
struct quote_output {
    char *buffer;
    size_t size;
    size_t length;
};

// One call of the engine: what the style set up, and the text it works on.
struct quote_run {
    quote_output out;
    const char *text;
    quote_style style;
    const quote_settings *settings;
    bool escapes;
    const char *closing_mark; // null when the style has none
    size_t closing_length;
    bool single_byte_locale;
    size_t text_length; // measured when first needed
};

// One character found by the character rule.
struct char_unit {
    size_t length;
    bool printable;
    bool breaks_shell_style; // the "shell" style must start over
};

// Returned, in place of a length, by the steps of the "shell" style when the
// text needs quotes: the whole run starts over as "shell-always".
constexpr size_t restart_as_shell_always = SIZE_MAX;

// The text length of a run whose text has not been measured yet.
constexpr size_t text_length_unmeasured = SIZE_MAX;

} // namespace

const char *const quote_style_names[quote_style_count] = {
    "literal", "shell", "shell-always", "c", "escape", "locale", "clocale",
};

const quote_settings default_quote_settings = {quote_style::literal, {}};

static char initial_slot_buffer[256];
static quote_slot initial_slot = {sizeof initial_slot_buffer, initial_slot_buffer};
static quote_slot *quote_slots = &initial_slot;
static unsigned quote_slot_count = 1;

static void grow_slot_table(size_t new_count);
static size_t quote_once(quote_run *run);
static void begin_style(quote_run *run);
static size_t quote_byte(quote_run *run, size_t i);
static void end_quote(quote_run *run);
static void put_byte(quote_output *out, char byte);
static void put_text(quote_output *out, const char *text);
static bool starts_with_closing_mark(const quote_run *run, size_t i);
static size_t put_letter_escaped_or_restart(quote_run *run, unsigned char byte);
static void put_letter_escaped(quote_run *run, unsigned char byte);
static size_t put_shell_special(quote_run *run, unsigned char byte);
static size_t put_apostrophe(quote_run *run);
static size_t put_question_mark(quote_run *run, size_t i);
static size_t put_other_byte(quote_run *run, size_t i);
static void put_plain(quote_run *run, unsigned char byte);
static const char *letter_escape(unsigned char byte);
static bool is_trigraph_end(unsigned char byte);
static bool is_shell_special(unsigned char byte);
static bool is_always_plain(unsigned char byte);
static char_unit find_char_unit(quote_run *run, size_t i);
static bool grow_char_unit(quote_run *run, size_t i, char_unit *unit, mbstate_t *state);
static bool has_shell_special_later_byte(const char *character, size_t length);
static void put_char_unit(quote_run *run, const char *bytes, char_unit unit);
static bool is_shell_special_in_later_byte(unsigned char byte);
static void put_octal_escape(quote_output *out, unsigned char byte);

const char *quote_operand(const char *text) {
    use_environment_locale();
    return quote_in_slot(0, quote_style::locale, text);
}

const char *quote_in_slot(int n, quote_style style, const char *text) {
    int saved_errno = errno;
    if (n < 0)
        abort();
    if (static_cast<unsigned>(n) >= quote_slot_count)
        grow_slot_table(static_cast<size_t>(n) + 1);

    // The style with no byte escaped beyond its own, as a record {style, {}}
    // would give it, but without such a record on the stack, nor the frame
    // of quote_with_settings: an operand is quoted deep inside the
    // evaluation, and these are the deepest frames of its diagnostic (the
    // narrow-frame rule, driver/stack_choice.h). Only the style passed here
    // is read, and the default settings escape nothing more.
    quote_slot *slot = &quote_slots[n];
    size_t length =
        quote_into_buffer(slot->buffer, slot->size, text, style, &default_quote_settings);
    if (length >= slot->size) {
        slot->size = length + 1;
        if (slot->buffer != initial_slot_buffer)
            free(slot->buffer);
        slot->buffer = static_cast<char *>(checked_malloc(slot->size));
        quote_into_buffer(slot->buffer, slot->size, text, style, &default_quote_settings);
    }
    errno = saved_errno;
    return slot->buffer;
}

static void grow_slot_table(size_t new_count) {
    if (new_count > SIZE_MAX / sizeof(quote_slot))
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
    // Each new slot's empty size is read anew, so that no compiler makes the
    // loop a call of memset: hardening checks take a call of a routine with a
    // checking variant, left unchecked, for a build without fortification.
    static volatile size_t empty_size = 0;
    for (size_t k = quote_slot_count; k < new_count; k++)
        quote_slots[k] = quote_slot{empty_size, nullptr};
    quote_slot_count = static_cast<unsigned>(new_count);
}

size_t quote_with_settings(char *buffer, size_t size, const char *text,
                           const quote_settings *settings) {
    int saved_errno = errno;
    if (settings == nullptr)
        settings = &default_quote_settings;
    size_t length = quote_into_buffer(buffer, size, text, settings->style, settings);
    errno = saved_errno;
    return length;
}

size_t quote_into_buffer(char *buffer, size_t size, const char *text, quote_style style,
                         const quote_settings *settings) {
    quote_run run = {};
    run.out = {buffer, size, 0};
    run.text = text;
    run.style = style;
    run.settings = settings;
    size_t length = quote_once(&run);
    if (length == restart_as_shell_always)
        return quote_into_buffer(buffer, size, text, quote_style::shell_always, settings);
    return length;
}

const char *translate_quote_mark(const char *mark, quote_style style) {
    return style == quote_style::clocale ? "\"" : mark;
}

// Returns the needed length, or restart_as_shell_always when the "shell" style meets
// something it cannot leave bare.
static size_t quote_once(quote_run *run) {
    begin_style(run);
    run->single_byte_locale = MB_CUR_MAX == 1;
    run->text_length = text_length_unmeasured;
    size_t i = 0;
    while (run->text[i] != '\0') {
        size_t consumed = quote_byte(run, i);
        if (consumed == restart_as_shell_always)
            return restart_as_shell_always;
        i += consumed;
    }
    if (i == 0 && run->style == quote_style::shell)
        return restart_as_shell_always;
    end_quote(run);
    return run->out.length;
}

// The opening mark, the closing mark to come, and whether backslash escapes
// are on.
static void begin_style(quote_run *run) {
    switch (run->style) {
    case quote_style::shell_always:
        put_byte(&run->out, '\'');
        run->closing_mark = "'";
        break;
    case quote_style::c:
        put_byte(&run->out, '"');
        run->escapes = true;
        run->closing_mark = "\"";
        break;
    case quote_style::escape:
        run->escapes = true;
        break;
    case quote_style::locale:
    case quote_style::clocale:
        put_text(&run->out, translate_quote_mark("`", run->style));
        run->closing_mark = translate_quote_mark("'", run->style);
        run->escapes = true;
        break;
    case quote_style::literal:
    case quote_style::shell:
        break;
    }
    if (run->closing_mark != nullptr)
        run->closing_length = strlen(run->closing_mark);
}

static void end_quote(quote_run *run) {
    if (run->closing_mark != nullptr)
        put_text(&run->out, run->closing_mark);
    if (run->out.length < run->out.size)
        run->out.buffer[run->out.length] = '\0';
}

// Writes the byte at text[i], with whatever follows it that belongs to it;
// returns how many bytes it took, or restart_as_shell_always.
static size_t quote_byte(quote_run *run, size_t i) {
    auto byte = static_cast<unsigned char>(run->text[i]);
    if (starts_with_closing_mark(run, i))
        put_byte(&run->out, '\\');

    switch (byte) {
    case '\t':
    case '\n':
    case '\r':
    case '\\':
        return put_letter_escaped_or_restart(run, byte);
    case '\a':
    case '\b':
    case '\v':
    case '\f':
        put_letter_escaped(run, byte);
        return 1;
    case '#':
    case '~':
        if (i == 0)
            return put_shell_special(run, byte);
        put_plain(run, byte);
        return 1;
    case '{':
    case '}':
        if (i == 0 && run->text[1] == '\0')
            return put_shell_special(run, byte);
        put_plain(run, byte);
        return 1;
    case '\'':
        return put_apostrophe(run);
    case '?':
        return put_question_mark(run, i);
    default:
        return put_other_byte(run, i);
    }
}

static bool starts_with_closing_mark(const quote_run *run, size_t i) {
    return run->escapes && run->closing_length != 0 && run->text[i] == run->closing_mark[0] &&
           strncmp(run->text + i, run->closing_mark, run->closing_length) == 0;
}

// Tab, newline, carriage return and backslash: the "shell" style cannot leave
// them bare and starts over; every other style gives them a letter escape.
static size_t put_letter_escaped_or_restart(quote_run *run, unsigned char byte) {
    if (run->style == quote_style::shell)
        return restart_as_shell_always;
    put_letter_escaped(run, byte);
    return 1;
}

// A control byte with a letter escape, or the backslash: escaped when escapes
// are on, else written unchanged.
static void put_letter_escaped(quote_run *run, unsigned char byte) {
    if (run->escapes)
        put_text(&run->out, letter_escape(byte));
    else
        put_byte(&run->out, static_cast<char>(byte));
}

// A byte that the "shell" style cannot leave bare; elsewhere it is plain.
static size_t put_shell_special(quote_run *run, unsigned char byte) {
    if (run->style == quote_style::shell)
        return restart_as_shell_always;
    put_plain(run, byte);
    return 1;
}

static size_t put_apostrophe(quote_run *run) {
    if (run->style == quote_style::shell)
        return restart_as_shell_always;
    if (run->style == quote_style::shell_always)
        put_text(&run->out, "'\\''"); // end the quoted run, an escaped apostrophe, a new run
    else
        put_plain(run, '\'');
    return 1;
}

// In the "c" style "??" before a trigraph's last byte becomes "?\?".
static size_t put_question_mark(quote_run *run, size_t i) {
    if (run->style == quote_style::shell)
        return restart_as_shell_always;
    const char *text = run->text;
    if (run->style == quote_style::c && text[i + 1] == '?' &&
        is_trigraph_end(static_cast<unsigned char>(text[i + 2]))) {
        put_text(&run->out, "?\\?");
        put_plain(run, static_cast<unsigned char>(text[i + 2]));
        return 3;
    }
    put_plain(run, '?');
    return 1;
}

static size_t put_other_byte(quote_run *run, size_t i) {
    auto byte = static_cast<unsigned char>(run->text[i]);
    if (is_shell_special(byte))
        return put_shell_special(run, byte);
    if (is_always_plain(byte)) {
        put_plain(run, byte);
        return 1;
    }
    char_unit unit = find_char_unit(run, i);
    if (unit.breaks_shell_style)
        return restart_as_shell_always;
    put_char_unit(run, run->text + i, unit);
    return unit.length;
}

// The character that starts at text[i]: one byte in a single-byte locale,
// else what the multibyte decoder makes of the bytes from there. It may
// break the "shell" style, which then starts over.
static char_unit find_char_unit(quote_run *run, size_t i) {
    if (run->single_byte_locale)
        return {1, isprint(static_cast<unsigned char>(run->text[i])) != 0, false};

    if (run->text_length == text_length_unmeasured)
        run->text_length = strlen(run->text);
    char_unit unit = {0, true, false};
    mbstate_t state;
    memset(&state, 0, sizeof state);
    while (grow_char_unit(run, i, &unit, &state))
        continue;
    if (unit.length == 0)
        unit.length = 1;
    return unit;
}

// Decodes the next character into the unit that starts at text[i]. Returns
// false once the unit is complete: at a null character, an invalid or
// incomplete sequence, or when the conversion state is back in its initial
// state (so a shift sequence and the character after it form one unit).
static bool grow_char_unit(quote_run *run, size_t i, char_unit *unit, mbstate_t *state) {
    const char *text = run->text;
    size_t start = i + unit->length;
    wchar_t wide;
    size_t k = mbrtowc(&wide, text + start, run->text_length - start, state);
    if (k == 0)
        return false;
    if (k == static_cast<size_t>(-1)) {
        unit->printable = false;
        return false;
    }
    if (k == static_cast<size_t>(-2)) {
        unit->printable = false;
        unit->length = run->text_length - i;
        return false;
    }
    if (run->style == quote_style::shell && has_shell_special_later_byte(text + start, k)) {
        unit->breaks_shell_style = true;
        return false;
    }
    if (iswprint(static_cast<wint_t>(wide)) == 0)
        unit->printable = false;
    unit->length += k;
    return mbsinit(state) == 0;
}

// A byte after the first of a multibyte character that a shell would still
// read as special.
static bool has_shell_special_later_byte(const char *character, size_t length) {
    for (size_t j = 1; j < length; j++)
        if (is_shell_special_in_later_byte(static_cast<unsigned char>(character[j])))
            return true;
    return false;
}

static void put_char_unit(quote_run *run, const char *bytes, char_unit unit) {
    if (!run->escapes || (unit.printable && unit.length > 1)) {
        for (size_t j = 0; j < unit.length; j++)
            put_byte(&run->out, bytes[j]);
    } else if (unit.length == 1 && unit.printable) {
        put_plain(run, static_cast<unsigned char>(bytes[0]));
    } else {
        for (size_t j = 0; j < unit.length; j++)
            put_octal_escape(&run->out, static_cast<unsigned char>(bytes[j]));
    }
}

static bool is_extra_escaped(const quote_settings *settings, unsigned char byte) {
    return (settings->extra_escaped_bytes[byte / 32] >> (byte % 32) & 1U) != 0;
}

static void put_plain(quote_run *run, unsigned char byte) {
    if (run->escapes && is_extra_escaped(run->settings, byte))
        put_byte(&run->out, '\\');
    put_byte(&run->out, static_cast<char>(byte));
}

static void put_octal_escape(quote_output *out, unsigned char byte) {
    put_byte(out, '\\');
    put_byte(out, static_cast<char>('0' + byte / 64));
    put_byte(out, static_cast<char>('0' + byte / 8 % 8));
    put_byte(out, static_cast<char>('0' + byte % 8));
}

static void put_byte(quote_output *out, char byte) {
    if (out->length < out->size)
        out->buffer[out->length] = byte;
    out->length++;
}

static void put_text(quote_output *out, const char *text) {
    for (; *text != '\0'; text++)
        put_byte(out, *text);
}

// Bytes that the "shell" style cannot leave bare anywhere; elsewhere they are
// plain.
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
