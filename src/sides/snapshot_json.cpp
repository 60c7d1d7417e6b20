// The snapshot's JSON: the header object of both forms and the JSON Lines
// stream, read with simdjson; and the values an entry may hold.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <simdjson.h>
#include <vector>

#include "host/tables/field_text.h"
#include "host/tables/fields.h"
#include "snapshot.h"
#include "snapshot_values.h"

namespace host {

namespace snapshot_values {

namespace {

// Signed like the counts it divides, so that a quotient and remainder of a time before 1970 keep
// their sign.
constexpr std::int64_t k_ns = 1000000000;

// An empty text passes, so callers check the length themselves. The test is on ASCII digits and
// does not depend on the locale.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 32 digits are the 128 bits of a digest. Capital letters are refused, so a digest has a single
// spelling and can be compared as text.
bool hex_digits(std::string_view s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

// Joins the two parts into one 64-bit count, or gives nothing when the product or the sum
// overflows. The nanoseconds count forward from the second even before 1970: -1 and 999999999 give
// -1.
std::optional<std::int64_t> ns_count(std::int64_t seconds, std::uint32_t nsec) {
    std::int64_t ns = 0;
    if (__builtin_mul_overflow(seconds, k_ns, &ns) ||
        __builtin_add_overflow(ns, static_cast<std::int64_t>(nsec), &ns))
        return std::nullopt;
    return ns;
}

void from_ns_count(std::int64_t ns, std::int64_t& seconds, std::uint32_t& nsec) {
    std::int64_t q = ns / k_ns, r = ns % k_ns;
    // Division in C++ rounds toward zero, but the nanoseconds must lie from 0 to 999999999. A
    // count of -1 gives q 0 and r -1, corrected here to second -1 and 999999999 nanoseconds.
    if (r < 0) {
        q -= 1;
        r += k_ns;
    }
    seconds = q;
    nsec = static_cast<std::uint32_t>(r);
}

// Writes the decimal count even where 64 bits cannot hold it, by putting the digits of the seconds
// before nine digits of nanoseconds. parse_ns_digits is the inverse.
std::string ns_digits(std::int64_t seconds, std::uint32_t nsec) {
    if (auto ns = ns_count(seconds, nsec)) return std::to_string(*ns);
    // |count| = whole * 10^9 + frac; whole has ten digits or more here.
    const bool negative = seconds < 0;
    std::uint64_t whole = static_cast<std::uint64_t>(seconds);
    std::uint32_t frac = nsec;
    if (negative) {
        // The nanoseconds count forward while the digits of a negative number count away from
        // zero. Second -10000000000 with 250000000 becomes whole 9999999999 and frac 750000000,
        // written -9999999999750000000. Negating as unsigned, or adding 1 first, keeps INT64_MIN
        // from overflowing.
        whole = nsec == 0 ? 0 - whole : static_cast<std::uint64_t>(-(seconds + 1));
        frac = nsec == 0 ? 0 : static_cast<std::uint32_t>(k_ns) - nsec;
    }
    char f[16];
    // The zeros in front are part of the number: 5 nanoseconds must add 000000005, or the seconds
    // would move to the wrong decimal place.
    std::snprintf(f, sizeof f, "%09u", static_cast<unsigned>(frac));
    return (negative ? "-" : "") + std::to_string(whole) + f;
}

// Accepts one spelling for each count: no plus sign, no leading zeros, no "-0". The two outputs
// are set only on success.
bool parse_ns_digits(std::string_view t, std::int64_t& seconds, std::uint32_t& nsec) {
    const bool negative = !t.empty() && t[0] == '-';
    if (negative) t.remove_prefix(1);
    if (t.empty() || t.size() > 30 || !all_digits(t) || (t.size() > 1 && t[0] == '0')) return false;
    // The last nine digits are the nanoseconds and those before them the seconds: "12345678901"
    // splits into 12 and 345678901. With nine digits or fewer there are no whole seconds.
    const std::size_t split = t.size() > 9 ? t.size() - 9 : 0;
    std::uint64_t whole = 0;
    std::uint32_t frac = 0;
    // The text is known to be digits, so the only failure left is a number too large. Up to 21
    // digits can stand here, and 64 bits hold 20 at most.
    if (split > 0 &&
        std::from_chars(t.data(), t.data() + split, whole).ec != std::errc())  // past 2^64
        return false;
    // At most nine digits remain, and 999999999 fits in 32 bits, so the result needs no check.
    std::from_chars(t.data() + split, t.data() + t.size(), frac);
    constexpr auto k_max = static_cast<std::uint64_t>(INT64_MAX);
    if (!negative) {
        if (whole > k_max) return false;
        seconds = static_cast<std::int64_t>(whole);
        nsec = frac;
        return true;
    }
    if (whole == 0 && frac == 0) return false;  // "-0"
    if (frac == 0) {
        if (whole > k_max + 1) return false;
        // 2^63 has no positive form in a signed 64-bit integer, so it is mapped to INT64_MIN
        // directly instead of being negated.
        seconds = whole == k_max + 1 ? INT64_MIN : -static_cast<std::int64_t>(whole);
        nsec = 0;
        return true;
    }
    if (whole > k_max) return false;
    // Turns the fraction back into one that counts forward from the second before: "-1500000000"
    // has whole 1 and frac 500000000, and becomes second -2 with 500000000. The largest whole
    // allowed above ends exactly at INT64_MIN.
    seconds = -static_cast<std::int64_t>(whole) - 1;
    nsec = static_cast<std::uint32_t>(k_ns) - frac;
    return true;
}

// Checks the form of a Content text. Whatever follows "unreadable " is accepted, since it is free
// text. An empty text is refused: an entry without a hash has null or no member at all.
bool hash_form(std::string_view h) {
    if (hex_digits(h)) return true;
    if (h.starts_with("link ")) return hex_digits(h.substr(5));
    if (h.starts_with("unreadable ")) return true;
    return h == "directory" || h == "fifo" || h == "socket" || h == "character device" ||
           h == "block device";
}

// Checks the shape, not the calendar: "2024-13-99" passes. The length is tested first, which keeps
// the fixed positions after it in range.
bool date_form(std::string_view d) {
    return d.size() == 10 && d[4] == '-' && d[7] == '-' && all_digits(d.substr(0, 4)) &&
           all_digits(d.substr(5, 2)) && all_digits(d.substr(8, 2));
}

// Like date_form, this checks the shape alone, so "99:99:99" passes.
bool time_form(std::string_view t) {
    return t.size() == 8 && t[2] == ':' && t[5] == ':' && all_digits(t.substr(0, 2)) &&
           all_digits(t.substr(3, 2)) && all_digits(t.substr(6, 2));
}

// Writes the version as the header gives it; choosing the lowest one that fits is up to the
// caller. The count is added on request and is what header_from_json hands back through its
// `entries`.
std::string header_json(const SnapshotHeader& h, std::uint64_t entries, bool with_count) {
    std::string o = "{\"snapshot\":\"dircomp\",\"version\":" + std::to_string(h.version);
    o += ",\"path\":" + json_string(h.path);
    o += ",\"host\":" + json_string(h.host);
    o += ",\"taken_ns\":" + std::to_string(h.taken_ns);
    o += ",\"producer\":" + json_string(h.producer);
    o += ",\"times\":\"ns\"";
    o += std::string(",\"recursive\":") + (h.recursive ? "true" : "false");
    o += ",\"exclude\":[";
    for (size_t k = 0; k < h.exclude.size(); ++k) o += (k ? "," : "") + json_string(h.exclude[k]);
    o += "],\"content\":";
    // No hashes is written as null, because read_header refuses an empty string here.
    o += h.content.empty() ? std::string("null") : json_string(h.content);
    // Only when there is some: a snapshot without keeps the bytes an older
    // dircomp wrote.
    if (!h.trouble.empty()) {
        o += ",\"trouble\":[";
        for (size_t k = 0; k < h.trouble.size(); ++k) {
            const Trouble& t = h.trouble[k];
            o += (k ? ",{\"name\":" : "{\"name\":") + json_string(t.name);
            o += ",\"reason\":" + json_string(t.reason);
            o += std::string(",\"subtree\":") + (t.subtree ? "true" : "false") + "}";
        }
        o += "]";
    }
    if (with_count) o += ",\"entries\":" + std::to_string(entries);
    return o + "}";
}

}  // namespace snapshot_values

namespace {

namespace dom = simdjson::dom;
using namespace snapshot_values;

// A byte that is not UTF-8 is written \udcXX (json_string), a lone surrogate,
// which is valid JSON text but no Unicode: simdjson refuses it. A line that
// holds one is read once more with each such escape written \u0000\u00XX,
// and the strings read from it turn a zero byte and U+0080..U+00FF back into
// the byte. A zero byte of its own is never part of a name, and would make
// such a line ambiguous: a line that holds both is refused.
bool has_byte_escape(std::string_view line) {
    // The search goes on two characters further, past the escaped one, so that an escaped
    // backslash followed by "ud" is not taken for an escape. Ordinary surrogate pairs match too;
    // that costs a rewriting but changes nothing, as rewrite_byte_escapes copies them.
    for (std::size_t i = line.find('\\'); i != std::string_view::npos; i = line.find('\\', i + 2))
        if (i + 3 < line.size() && line[i + 1] == 'u' && (line[i + 2] == 'd' || line[i + 2] == 'D'))
            return true;
    return false;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The line with its byte escapes rewritten; false (with `why`) when it also
// holds a zero byte. Escapes that are not well formed are copied for
// simdjson to refuse.
bool rewrite_byte_escapes(std::string_view line, std::string& out, std::string& why) {
    out.clear();
    bool high = false;  // the escape before was the first half of a pair
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i++];
            high = false;
            continue;
        }
        // The escaped character is copied along with its backslash. Otherwise the second backslash
        // of a pair would be read as the start of a new escape.
        if (line[i + 1] != 'u' || i + 6 > line.size()) {
            out.append(line.substr(i, 2));
            i += 2;
            high = false;
            continue;
        }
        int cp = 0;
        bool hex = true;
        for (std::size_t k = 2; k < 6; ++k) {
            const int v = hex_value(line[i + k]);
            hex = hex && v >= 0;
            // A character that is no hex digit counts as 0 to keep the sum going; `hex` records
            // that the value must not be used.
            cp = cp * 16 + std::max(v, 0);
        }
        // The zero is the mark that restore_bytes looks for, so one from the line itself could not
        // be told from one added here.
        if (hex && cp == 0) {
            why = "a string holds a zero byte";
            return false;
        }
        if (hex && !high && cp >= 0xDC80 && cp <= 0xDCFF) {
            static const char k_hex[] = "0123456789abcdef";
            out += "\\u0000\\u00";
            out += k_hex[(cp >> 4) & 0xF];
            out += k_hex[cp & 0xF];
        } else {
            out.append(line.substr(i, 6));
        }
        high = hex && cp >= 0xD800 && cp <= 0xDBFF;
        i += 6;
    }
    return true;
}

// Undoes the rewriting above in a string read from such a line.
void restore_bytes(std::string& s) {
    // Works in place, as the result never grows past the reading position. In UTF-8, U+0080 to
    // U+00FF are C2 or C3 and one more byte, so the bytes 00 C3 A9 become E9.
    std::size_t to = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b1 = static_cast<unsigned char>(i + 1 < s.size() ? s[i + 1] : 0);
        const auto b2 = static_cast<unsigned char>(i + 2 < s.size() ? s[i + 2] : 0);
        if (s[i] == '\0' && (b1 == 0xC2 || b1 == 0xC3) && b2 >= 0x80 && b2 <= 0xBF) {
            s[to++] = static_cast<char>((b1 == 0xC3 ? 0xC0 : 0x80) | (b2 & 0x3F));
            i += 2;
        } else {
            s[to++] = s[i];
        }
    }
    s.resize(to);
}

// Parses JSON text, one object, with what follows it in `buffer` readable up
// to SIMDJSON_PADDING bytes past its end.
class ObjectReader {
  public:
    // Reads `text` (which must be so padded); false with `why` when it is not
    // one JSON object.
    bool parse(const char* text, std::size_t n, dom::object& out, std::string& why) {
        // The flag belongs to the text parsed last, and text() relies on it. Strings must
        // therefore be taken from an object before the next line is parsed, which also replaces
        // the document the object points into.
        rewritten_ = false;
        // The last argument tells simdjson not to copy the text to add padding, which is why the
        // caller must provide it.
        auto r = parser_.parse(text, n, false);
        // Only a refused string leads to the second reading, so lines in plain UTF-8 are parsed
        // once.
        if (r.error() == simdjson::STRING_ERROR && has_byte_escape({text, n})) {
            if (!rewrite_byte_escapes({text, n}, scratch_, why)) return false;
            // The length is taken before the padding is added, so that the parser does not read
            // the padding as part of the JSON.
            const std::size_t size = scratch_.size();
            scratch_.resize(size + simdjson::SIMDJSON_PADDING);
            r = parser_.parse(scratch_.data(), size, false);
            rewritten_ = true;
        }
        if (r.error()) {
            why = std::string("not a JSON object (") + simdjson::error_message(r.error()) + ")";
            return false;
        }
        if (r.value_unsafe().get_object().get(out)) {
            why = "not a JSON object";
            return false;
        }
        return true;
    }

    // A string value into `out`; false when the value is not a string.
    bool text(simdjson::simdjson_result<dom::element> member, std::string& out) const {
        // get() returns an error code, where zero is success. A missing member carries its error
        // to this point, so it gives false just like a value of another type.
        dom::element v;
        return !member.get(v) && text(v, out);
    }
    bool text(dom::element v, std::string& out) const {
        std::string_view s;
        if (v.get_string().get(s)) return false;
        // The view points into the parser's own memory, so the text is copied before it is changed
        // or kept.
        out.assign(s);
        if (rewritten_) restore_bytes(out);
        return true;
    }

  private:
    // Kept from line to line, so that its buffers are reused instead of allocated for each entry.
    dom::parser parser_;
    std::string scratch_;
    bool rewritten_ = false;
};

// Takes a time in three ranges: what a signed 64-bit integer holds, the integers from 2^63 up to
// 2^64-1, and a string of digits for the rest. A number with a fraction is refused.
bool time_value(dom::element v, std::int64_t& seconds, std::uint32_t& nsec) {
    std::int64_t ns = 0;
    std::uint64_t big = 0;
    std::string_view digits;
    if (!v.get_int64().get(ns)) {
        from_ns_count(ns, seconds, nsec);
        return true;
    }
    if (!v.get_uint64().get(big)) {
        seconds = static_cast<std::int64_t>(big / k_ns);
        nsec = static_cast<std::uint32_t>(big % k_ns);
        return true;
    }
    // A count that 64 bits do not hold is written as a string of its digits.
    return !v.get_string().get(digits) && parse_ns_digits(digits, seconds, nsec);
}

// The header members, in the order a reader checks them.
std::optional<SnapshotHeader> read_header(const ObjectReader& r, dom::object o, std::string& why,
                                          std::optional<std::uint64_t>* entries) {
    auto fail = [&](std::string w) -> std::optional<SnapshotHeader> {
        why = std::move(w);
        return std::nullopt;
    };
    // The kind and version are looked up before the loop, so that a file of something else, or of
    // a newer version, is reported as such and not by whichever member happens to differ.
    std::string_view kind;
    if (o["snapshot"].get_string().get(kind) || kind != "dircomp")
        return fail("it does not start with a snapshot header");
    SnapshotHeader h;
    std::int64_t version = 0;
    if (o["version"].get_int64().get(version) || version < 1)
        return fail("its header has no valid version");
    if (version > k_snapshot_version)
        return fail("it is of format version " + std::to_string(version) +
                    ", newer than this dircomp reads (" + std::to_string(k_snapshot_version) +
                    "); use a newer dircomp");
    h.version = static_cast<int>(version);
    std::vector<std::string_view> seen;
    bool has_path = false, has_taken = false;
    for (auto [key, v] : o) {
        // simdjson keeps repeated names in an object, and a lookup would find just the first, so
        // repeats are found by hand.
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            return fail("its header names " + std::string(key) + " twice");
        seen.push_back(key);
        const std::string name(key);
        auto wrong = [&](const char* what) {
            return fail("its header's " + name + " is not " + what);
        };
        if (key == "path") {
            if (!r.text(v, h.path)) return wrong("a string");
            has_path = true;
        } else if (key == "taken_ns") {
            // The time of the snapshot must fit a signed 64-bit integer; the digit strings allowed
            // for entry times are not accepted here.
            if (v.get_int64().get(h.taken_ns)) return wrong("a whole number");
            has_taken = true;
        } else if (key == "host" || key == "producer") {
            if (!r.text(v, key == "host" ? h.host : h.producer)) return wrong("a string");
        } else if (key == "times") {
            std::string_view t;
            if (v.get_string().get(t) || t != "ns")
                return fail("its header's times are not \"ns\" (nanoseconds)");
        } else if (key == "recursive") {
            if (v.get_bool().get(h.recursive)) return wrong("true or false");
        } else if (key == "exclude") {
            dom::array a;
            if (v.get_array().get(a)) return wrong("a list of patterns");
            for (dom::element g : a)
                if (!r.text(g, h.exclude.emplace_back())) return wrong("a list of patterns");
        } else if (key == "content") {
            if (!v.is_null() && (!r.text(v, h.content) || h.content.empty()))
                return wrong("an algorithm's name or null");
        } else if (key == "trouble") {
            dom::array a;
            if (v.get_array().get(a)) return wrong("a list");
            for (dom::element item : a) {
                dom::object t;
                Trouble& out = h.trouble.emplace_back();
                // A member missing from the item fails its get() like one of the wrong type, so
                // all three are required.
                if (item.get_object().get(t) || !r.text(t["name"], out.name) ||
                    !r.text(t["reason"], out.reason) || t["subtree"].get_bool().get(out.subtree))
                    return wrong("a list of names, reasons and sub-tree marks");
                // An empty name is the directory itself, whose own entries
                // could not all be examined.
                if (out.name.empty() ? out.subtree : bad_entry_name(out.name, true).has_value())
                    return fail("its header's trouble names what is not below its directory");
            }
        } else if (key == "entries" && entries) {
            std::uint64_t n = 0;
            if (v.get_uint64().get(n)) return wrong("a whole number");
            *entries = n;
        }
        // Another member is one a newer writer added, safe to leave.
    }
    // The other members may be missing and keep their defaults: one level, no exclusions, no
    // hashes and no trouble.
    if (!has_path || !has_taken) return fail("its header lacks the path or the time it was taken");
    return h;
}

}  // namespace

// Copies the text to add the padding simdjson needs, so any view will do. The header returned owns
// its strings and outlives the parser here. `entries` is left as it was when the header has no
// count.
std::optional<SnapshotHeader> snapshot_values::header_from_json(
    std::string_view text, std::string& why, std::optional<std::uint64_t>& entries) {
    ObjectReader r;
    const simdjson::padded_string padded(text);
    dom::object o;
    if (!r.parse(padded.data(), padded.size(), o, why)) return std::nullopt;
    return read_header(r, o, why, &entries);
}

// The reason is worded to follow "an entry has", as entry_line uses it.
std::optional<std::string> bad_entry_name(std::string_view name, bool recursive) {
    if (name.empty()) return "an empty name";
    if (name.find('\0') != std::string_view::npos) return "a name with a zero byte";
    if (!recursive) {
        if (name.find('/') != std::string_view::npos)
            return "a name with '/' in a listing of one level";
        if (name == "." || name == "..") return "'" + std::string(name) + "'";
        return std::nullopt;
    }
    if (name.front() == '/') return "a path that starts with '/'";
    // Takes the path one component at a time. "a//b" has an empty one in the middle, and "a/" an
    // empty one at its end, because the loop goes on once more after the last slash.
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part.empty()) return "a path with an empty component";
        if (part == "." || part == "..") return "a path through '" + std::string(part) + "'";
        if (end == name.size()) return std::nullopt;
        start = end + 1;
    }
}

bool attributes_form(std::string_view a) {
    static constexpr std::string_view k_letters = "drhsl";
    std::size_t at = 0;
    for (char c : a) {
        // Searching from just past the last letter found checks the order and forbids repeats at
        // once: in "hd", h moves the start to 3 and d is no longer found.
        const std::size_t k = k_letters.find(c, at);
        if (k == std::string_view::npos) return false;
        at = k + 1;
    }
    return true;
}

struct JsonLinesReader::State {
    State(std::string s, const SnapshotSink& k) : shown(std::move(s)), sink(k) {}

    // line() has already counted the line being read, so the number is that of the line at fault,
    // from 1.
    Error damaged(const std::string& why) const {
        return Error{shown + ": not a usable snapshot",
                     why + " (line " + std::to_string(line_no) + ")"};
    }
    Status line(const char* text, std::size_t n);
    Status entry_line(dom::object o);

    std::string shown;
    // A reference, not a copy: the caller's sink must live as long as the reader.
    const SnapshotSink& sink;
    ObjectReader reader;
    // The bytes fed and not yet read, SIMDJSON_PADDING more allocated past
    // `used` for the parser.
    std::vector<char> buf;
    std::size_t used = 0;
    std::uint64_t line_no = 0;
    std::uint64_t entries = 0;
    bool header = false, closed = false, recursive = false;
    // A copy is needed for the order check, since `entry` is overwritten by the next line.
    std::string last_name;
    // One entry is reused for the whole stream to save allocations. What the sink receives is a
    // reference to it, so a sink that keeps an entry must copy it.
    SnapshotEntry entry;
};

JsonLinesReader::JsonLinesReader(std::string shown, const SnapshotSink& sink)
    : s_(std::make_unique<State>(std::move(shown), sink)) {}

// Defined here because the unique_ptr can only delete State where that type is complete.
JsonLinesReader::~JsonLinesReader() = default;

std::uint64_t JsonLinesReader::entries() const { return s_->entries; }

// Reads the lines that are whole and keeps the rest for the next chunk. After a failure the lines
// already read stay in the buffer, so an error has to end the reading.
Status JsonLinesReader::feed(std::string_view chunk) {
    State& s = *s_;
    const std::size_t need = s.used + chunk.size() + simdjson::SIMDJSON_PADDING;
    // At least doubling the buffer keeps a long line that arrives in small chunks from being
    // copied again for each one.
    if (need > s.buf.size()) s.buf.resize(std::max(need, 2 * s.buf.size()));
    std::memcpy(s.buf.data() + s.used, chunk.data(), chunk.size());
    // Only the new bytes can hold the end of a line.
    std::size_t from = s.used;
    s.used += chunk.size();
    std::size_t start = 0;
    while (const void* nl = std::memchr(s.buf.data() + from, '\n', s.used - from)) {
        const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - s.buf.data());
        if (Status st = s.line(s.buf.data() + start, end - start); !st) return st;
        // `start` and `from` part only for the first line of a chunk, whose beginning may have
        // come with an earlier chunk.
        start = from = end + 1;
    }
    // The unfinished line moves to the front. The two ranges may overlap, which memcpy does not
    // allow.
    std::memmove(s.buf.data(), s.buf.data() + start, s.used - start);
    s.used -= start;
    return {};
}

// The first line must be the header, those after it are entries, and nothing may follow the
// closing object. An error from the sink is returned unchanged.
Status JsonLinesReader::State::line(const char* text, std::size_t n) {
    ++line_no;
    if (closed) return damaged("text after the closing object");
    std::string why;
    dom::object o;
    if (!reader.parse(text, n, o, why)) return damaged(why);
    if (header) return entry_line(o);
    auto h = read_header(reader, o, why, nullptr);
    if (!h) return damaged(why);
    header = true;
    recursive = h->recursive;
    return sink.header(*h);
}

namespace {
// A field's member in an entry's object.
std::string_view member(FieldId f) { return field_info(f).snapshot_member; }
}  // namespace

// Reads both entries and the closing object. Members may come in any order, so which of the two it
// is gets decided after the loop.
Status JsonLinesReader::State::entry_line(dom::object o) {
    SnapshotEntry& e = entry;
    // Reset by hand to keep the strings' memory. Without it, a member this line lacks would keep
    // the value of the entry before.
    e.name.clear();
    e.known = false;
    e.size = 0;
    e.attributes.clear();
    e.timed = false;
    e.mtime = 0;
    e.mtime_nsec = 0;
    e.hash.clear();
    enum : unsigned { Name = 1, Size = 2, Attrs = 4, Mtime = 8, Hash = 16, End = 32, Count = 64 };
    unsigned seen = 0;
    std::uint64_t count = 0;
    for (auto [key, v] : o) {
        unsigned bit = 0;
        if (key == member(FieldId::Name)) {
            bit = Name;
            if (!reader.text(v, e.name)) return damaged("an entry's name is not a string");
        } else if (key == member(FieldId::Size)) {
            bit = Size;
            std::int64_t size = 0;
            if (!v.is_null()) {
                if (v.get_int64().get(size) || size < 0)
                    return damaged("an entry's size is not a whole number from 0 to 2^63-1");
                e.size = static_cast<std::uint64_t>(size);
                // The size alone decides whether the entry was examined: null or no size leaves
                // `known` false.
                e.known = true;
            }
        } else if (key == member(FieldId::Attributes)) {
            bit = Attrs;
            if (!v.is_null() && (!reader.text(v, e.attributes) || !attributes_form(e.attributes)))
                return damaged("an entry's attributes are not some of the letters drhsl");
        } else if (key == member(FieldId::Time)) {
            bit = Mtime;
            if (!v.is_null()) {
                if (!time_value(v, e.mtime, e.mtime_nsec))
                    return damaged("an entry's time is not a whole number of nanoseconds");
                e.timed = true;
            }
        } else if (key == member(FieldId::Content)) {
            bit = Hash;
            if (!v.is_null() && (!reader.text(v, e.hash) || !hash_form(e.hash)))
                return damaged("an entry's hash is not a content text");
        } else if (key == "end") {
            bit = End;
            bool end = false;
            if (v.get_bool().get(end) || !end)
                return damaged("the closing object's end is not true");
        } else if (key == "entries") {
            bit = Count;
            if (v.get_uint64().get(count)) return damaged("the closing object has no entry count");
        } else {
            // Skips the check for repeats as well, as an unknown name has no bit to record.
            continue;  // a member a newer writer added
        }
        if (seen & bit) return damaged("an object names " + std::string(key) + " twice");
        seen |= bit;
    }
    if (seen & End) {
        if (!(seen & Count)) return damaged("the closing object has no entry count");
        if (seen & Name) return damaged("the closing object has a name");
        // Both numbers leave out the header and the closing object. The comparison finds a stream
        // that lost whole lines in the middle, which would otherwise read well.
        if (count != entries)
            return damaged("the closing object counts " + std::to_string(count) +
                           " entries where the stream holds " + std::to_string(entries));
        closed = true;
        return {};
    }
    if (!(seen & Name) || e.name.empty()) return damaged("an entry has no name");
    if (auto bad = bad_entry_name(e.name, recursive)) return damaged("an entry has " + *bad);
    // The listing has nothing to say about an entry it could not examine, so such values
    // contradict the missing size.
    if (!e.known && (!e.attributes.empty() || e.timed))
        return damaged("an entry that was not examined has attributes or a time");
    // The strict comparison also refuses a name given twice. std::string compares bytes as
    // unsigned, so "B" comes before "a" and bytes above 7F come last.
    if (entries > 0 && !(last_name < e.name)) return damaged("the entries are not in name order");
    ++entries;
    last_name = e.name;
    return sink.entry(e);
}

Status JsonLinesReader::finish() {
    State& s = *s_;
    if (s.used > 0) {
        // The last line may lack its newline; a last line that does not read
        // is where the stream was cut.
        const std::size_t n = s.used;
        // Emptied first, so that a second call does not read the line again. The bytes stay in
        // place, with the padding feed() allocated after them.
        s.used = 0;
        if (Status st = s.line(s.buf.data(), n); !st)
            return Error{s.shown + ": not a usable snapshot",
                         "it is cut short after " + std::to_string(s.entries) +
                             " entries (in line " + std::to_string(s.line_no) + ")"};
    }
    if (!s.header) return Error{s.shown + ": not a usable snapshot", "it is empty"};
    // Finds a stream cut exactly at the end of a line, where each line read well by itself.
    if (!s.closed)
        return Error{
            s.shown + ": not a usable snapshot",
            "it is cut short after " + std::to_string(s.entries) + " entries (no closing object)"};
    return {};
}

}  // namespace host
