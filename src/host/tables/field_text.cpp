// Field values as text.
#include "field_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <variant>

namespace host {

// Turns numbers, stored values and raw bytes into text for people, terminals and JSON. Numbers are
// written into a buffer of the caller's, and field_text copies the view out before its own buffer
// goes. Text is walked by utf8_sequence, whose 0 marks a malformed byte, in both append_escaped
// and json_string. The escaping functions share append_escaped and differ only in whether a
// backslash is doubled.
std::string_view number_text(double d, char (&buf)[32], const FieldTextOptions& options) {
    double x = d;
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (options.whole_number && std::isfinite(x)) x = std::round(x);
    std::to_chars_result r;
    // Below 1e18 a whole number has at most 18 digits and a sign, which fits the buffer; 1e18
    // itself takes the other branch and reads 1e+18.
    if (std::isfinite(x) && std::floor(x) == x && std::fabs(x) < 1e18) {
        // Rounding -0.4 gives negative zero, which compares equal to 0, so this assignment drops
        // the sign.
        if (x == 0) x = 0;  // no "-0"
        r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0);
    } else {
        // 0.1 reads 0.1 with 15 digits and 0.10000000000000001 with 17. At 17 the longest result,
        // with sign, point and e-308, is 24 characters.
        r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, options.digits);
    }
    return {buf, static_cast<std::size_t>(r.ptr - buf)};
}

// The value never passes through a double, so 2^53 + 1 keeps its last digit. The longest result is
// 20 characters, sign included.
std::string_view number_text(std::int64_t i, char (&buf)[32]) {
    const auto r = std::to_chars(buf, buf + sizeof buf, i);
    return {buf, static_cast<std::size_t>(r.ptr - buf)};
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (no overlong form, no
// surrogate, nothing past U+10FFFF), or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
    // them may lead.
    std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    // This must come before b(1) is read: a sequence cut short by the end of the text counts as
    // malformed.
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((b(k) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // a surrogate
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
    return n;
}

// Taking an unsigned char matters: a negative char would be widened with its sign and print more
// than two digits.
void hex_byte(std::string& o, unsigned char c) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02x", c);
    o += b;
}

// The bidirectional controls (Unicode's Bidi_Control: U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069): shown raw they reorder what
// follows them on the line, so that a name can read as another.
bool bidi_control(std::string_view s, std::size_t i, std::size_t n) {
    // `n` must be the length utf8_sequence gave for s[i], which makes the reads below stay inside
    // the text. U+202E, for example, is E2 80 AE.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (n == 2) return b(0) == 0xD8 && b(1) == 0x9C;
    if (n != 3 || b(0) != 0xE2) return false;
    if (b(1) == 0x80) return b(2) == 0x8E || b(2) == 0x8F || (b(2) >= 0xAA && b(2) <= 0xAE);
    return b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9;
}

// The backslash is left out so that it ends a run and reaches the branch that may double it.
bool plain(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '\\'; }

void append_escaped(std::string& o, std::string_view s, bool double_backslash) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t run = i;  // printable ASCII goes as it is, in one piece
        while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
        if (run > i) {
            o.append(s.substr(i, run - i));
            i = run;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) {  // a byte that is not UTF-8
            // Only this one byte is consumed, and the next is tried as a new start: C3 28 becomes
            // \xc3 followed by a plain parenthesis.
            hex_byte(o, c);
            ++i;
        } else if ((n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) ||
                   bidi_control(s, i, n)) {
            // A C1 control (U+0080 to U+009F) or a bidirectional one: its bytes.
            for (std::size_t k = 0; k < n; ++k) hex_byte(o, static_cast<unsigned char>(s[i + k]));
            i += n;
        } else if (n > 1) {
            o.append(s.substr(i, n));
            i += n;
        } else {
            if (c == '\\')
                o += double_backslash ? "\\\\" : "\\";
            else if (c == '\n')
                o += "\\n";
            else if (c == '\t')
                o += "\\t";
            else if (c == '\r')
                o += "\\r";
            else if (c < 0x20 || c == 0x7f)
                hex_byte(o, c);
            else
                o += static_cast<char>(c);
            ++i;
        }
    }
}

std::string escaped(std::string_view s, bool double_backslash) {
    std::string o;
    o.reserve(s.size());
    append_escaped(o, s, double_backslash);
    return o;
}

}  // namespace

std::string escape_controls(std::string_view s) { return escaped(s, true); }

void append_escaped_controls(std::string& o, std::string_view s) { append_escaped(o, s, true); }

std::string terminal_safe(std::string_view s) { return escaped(s, false); }

std::string field_text(const Value& v, const FieldTextOptions& options) {
    if (auto* s = std::get_if<std::string>(&v))
        return options.escape_controls ? escape_controls(*s) : *s;
    if (auto* d = std::get_if<double>(&v)) {
        char buf[32];
        return std::string(number_text(*d, buf, options));
    }
    // A value holding neither text nor a double, such as monostate, is blank.
    return {};
}

std::string json_string(std::string_view s) {
    std::string o = "\"";
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = utf8_sequence(s, i);
        char b[16];
        if (n == 0) {
            std::snprintf(b, sizeof b, "\\udc%02x", c);
            o += b;
            ++i;
            continue;
        }
        if (n == 1) {
            if (c == '"')
                o += "\\\"";
            else if (c == '\\')
                o += "\\\\";
            else if (c == '\n')
                o += "\\n";
            else if (c == '\t')
                o += "\\t";
            else if (c == '\r')
                o += "\\r";
            else if (c < 0x20) {
                std::snprintf(b, sizeof b, "\\u%04x", c);
                o += b;
            } else {
                // DEL arrives here and stays raw, as do C1 and bidirectional characters below:
                // JSON requires escapes only under 0x20, unlike the terminal rule in
                // append_escaped.
                o += static_cast<char>(c);
            }
        } else {
            o.append(s.substr(i, n));
        }
        i += n;
    }
    return o + "\"";
}

}  // namespace host
