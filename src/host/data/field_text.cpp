// Field values as text.
#include "field_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <variant>

namespace host {

std::string_view number_text(double d, char (&buf)[32], const FieldTextOptions& options) {
    double x = d;
    if (options.whole_number && std::isfinite(x)) x = std::round(x);
    std::to_chars_result r;
    if (std::isfinite(x) && std::floor(x) == x && std::fabs(x) < 1e18) {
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
    for (unsigned char c : s) {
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
    return {};
}

namespace {

// Bytes of valid UTF-8 starting at s[i], or 0 when s[i] starts no valid sequence.
size_t utf8_sequence(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    if (n == 2 && c < 0xC2) return 0;  // overlong
    return n;
}

}  // namespace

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
            if (c == '"') o += "\\\"";
            else if (c == '\\') o += "\\\\";
            else if (c == '\n') o += "\\n";
            else if (c == '\t') o += "\\t";
            else if (c == '\r') o += "\\r";
            else if (c < 0x20) {
                std::snprintf(b, sizeof b, "\\u%04x", c);
                o += b;
            } else {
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
