// Quoting of arbitrary texts for diagnostics: the result stays on one line and
// shows every byte.
#ifndef COND_SUPPORT_QUOTING_H
#define COND_SUPPORT_QUOTING_H

#include <stddef.h>
#include <stdint.h>

enum class quote_style {
    literal = 0,
    shell = 1,
    shell_always = 2,
    c = 3,
    escape = 4,
    locale = 5,
    clocale = 6,
};

inline constexpr int quote_style_count = 7;

// The fixed name of each style, indexed by its value.
extern const char *const quote_style_names[quote_style_count];

struct quote_settings {
    quote_style style;
    // One bit per byte value: byte v is bit v % 32 of word v / 32.
    uint32_t extra_escaped_bytes[8];
};

extern const quote_settings default_quote_settings;

// The operand in the "locale" style (`...'), in slot 0, in the locale of the
// environment (use_environment_locale). Valid until the next quoting into
// slot 0; errno is left unchanged.
const char *quote_operand(const char *text);

// text quoted in style, held in slot n (n >= 0). errno is left unchanged.
const char *quote_in_slot(int n, quote_style style, const char *text);

// Both write at most size bytes into buffer and return the length of the whole
// quoted form, without its NUL; the NUL is written only when that length is
// less than size.
size_t quote_with_settings(char *buffer, size_t size, const char *text,
                           const quote_settings *settings);
size_t quote_into_buffer(char *buffer, size_t size, const char *text, quote_style style,
                         const quote_settings *settings);

const char *translate_quote_mark(const char *mark, quote_style style);

#endif
