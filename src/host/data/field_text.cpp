// Field values as text.
#include "field_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <variant>

namespace host {

// The returned view points into buf, so it is valid only while the caller's buffer is.
std::string_view number_text(double d, char (&buf)[32], const FieldTextOptions& options) {
    double x = d;
    if (options.whole_number && std::isfinite(x)) x = std::round(x);
    std::to_chars_result r;
    // Below 1e18 a whole number needs at most 18 digits and a sign, which fit buf.
    if (std::isfinite(x) && std::floor(x) == x && std::fabs(x) < 1e18) {
        // With whole_number, -0.4 has been rounded to -0 here.
        if (x == 0) x = 0;  // no "-0"
        r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0);
    } else {
        r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, options.digits);
    }
    return {buf, static_cast<std::size_t>(r.ptr - buf)};
}

std::string escape_controls(std::string_view s) {
    std::string o;
    o.reserve(s.size());
    // Unsigned, so that bytes from 0x80 up, as in UTF-8, do not compare below 0x20 and get
    // escaped.
    for (unsigned char c : s) {
        // Doubled, so that a backslash and an n in the text stay distinct from an escaped newline.
        if (c == '\\') {
            o += "\\\\";
        } else if (c == '\n') {
            o += "\\n";
        } else if (c == '\t') {
            o += "\\t";
        } else if (c == '\r') {
            o += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            o += b;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o;
}

std::string field_text(const Value& v, const FieldTextOptions& options) {
    if (auto* s = std::get_if<std::string>(&v))
        return options.escape_controls ? escape_controls(*s) : *s;
    if (auto* d = std::get_if<double>(&v)) {
        char buf[32];
        return std::string(number_text(*d, buf, options));
    }
    // A blank value gives empty text.
    return {};
}

}  // namespace host
