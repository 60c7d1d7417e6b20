// The result lists as text, CSV and JSON.
#include "output_formats.h"

#include <algorithm>

#include "host/data/field_text.h"

namespace dircomp {

namespace {

const char* const k_field_names[ListRow::Fields] = {"Name", "Size", "Attributes", "Date", "Time"};

// Printable ASCII other than the backslash: shown as it is.
bool plain(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c < 0x7f && c != '\\';
    });
}

// Characters on screen: a UTF-8 sequence counts one, any other byte one.
std::size_t display_width(std::string_view s) {
    std::size_t w = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        if (i + n > s.size()) n = 0;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) n = 0;
        if (n == 2 && c < 0xC2) n = 0;
        i += n ? n : 1;
        ++w;
    }
    return w;
}

// Appends a field as a terminal may show it (host::escape_controls); returns
// its width on screen.
std::size_t put_escaped(std::string& o, std::string_view s) {
    if (plain(s)) {
        o += s;
        return s.size();
    }
    const std::size_t at = o.size();
    host::append_escaped_controls(o, s);
    return display_width(std::string_view(o).substr(at));
}

std::size_t escaped_width(std::string_view s) {
    return plain(s) ? s.size() : display_width(host::escape_controls(s));
}

void pad(std::string& o, std::size_t n) { o.append(n, ' '); }

void append_csv(std::string& o, std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos)
        o += s;
    else
        o += csv_field(s);
}

// A field CSV gives as text shows it: Attributes, Date and Time hold no
// control character when they are what the program writes, so one from a
// snapshot, standard input or another machine cannot command a terminal.
// Names stay exact.
void append_csv_escaped(std::string& o, std::string_view s) {
    // One look at the bytes for what a program writes here (a date, a time,
    // a few letters), the rest only for what needs quotes or escapes.
    const bool as_is = std::all_of(s.begin(), s.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c < 0x7f && c != '\\' && c != ',' && c != '"';
    });
    if (as_is)
        o += s;
    else
        append_csv(o, plain(s) ? std::string(s) : host::escape_controls(s));
}

class TextFormat : public Format {
  public:
    bool aligned() const override { return true; }

    void measure(const ListRow& r, Widths& w) const override {
        for (int k = 0; k < ListRow::Fields; ++k)
            w[k] = std::max(w[k], k == ListRow::Size ? r.text[k].size() : escaped_width(r.text[k]));
    }

    void list_begin(std::string& o, const ListInfo& list, std::size_t rows,
                    const Widths& w) override {
        o += list.caption;
        o += " (" + std::to_string(rows) + ")\n";
        line(o, k_field_names, w);
    }

    void row(std::string& o, const ListInfo& /*list*/, const ListRow& r,
             const Widths& w) const override {
        line(o, r.text, w);
    }

    void list_end(std::string& o, const ListInfo& /*list*/, std::size_t /*rows*/) override {
        o += '\n';
    }

    void trouble(std::string& o, const std::vector<host::Trouble>& trouble) override {
        if (trouble.empty()) return;
        const bool subtrees = std::all_of(trouble.begin(), trouble.end(),
                                          [](const host::Trouble& t) { return t.subtree; });
        const auto folded = std::count_if(trouble.begin(), trouble.end(),
                                          [](const host::Trouble& t) { return t.folded; });
        const char* heading = subtrees ? "Sub-trees not compared"
                              : folded == static_cast<long>(trouble.size())
                                  ? "Names that fold together"
                              : folded > 0 ? "Trouble"
                                           : "Not compared";
        o += std::string(heading) + " (" + std::to_string(trouble.size()) + ")\n";
        std::size_t w = 4;
        for (const auto& t : trouble) w = std::max(w, escaped_width(t.name));
        auto entry = [&](std::string_view side, std::string_view name, std::string_view reason) {
            o += side;
            pad(o, 11 - side.size());
            pad(o, w - put_escaped(o, name) + 2);
            put_escaped(o, reason);
            o += '\n';
        };
        entry("Directory", "Name", "Reason");
        for (const auto& t : trouble) entry(host::side_name(t.side), t.name, t.reason);
        o += '\n';
    }

  private:
    // The fields aligned to `w`, the size to the right; no blanks at the end.
    template <class Texts>
    static void line(std::string& o, const Texts& v, const Widths& w) {
        const std::size_t start = o.size();
        for (int k = 0; k < ListRow::Fields; ++k) {
            const std::string_view s = v[k];
            if (k == ListRow::Size) {  // a number's text, or the heading
                pad(o, w[k] - s.size());
                o += s;
            } else {
                const std::size_t dw = put_escaped(o, s);
                if (k < ListRow::Fields - 1) pad(o, w[k] - dw);
            }
            if (k < ListRow::Fields - 1) o += "  ";
        }
        while (o.size() > start && o.back() == ' ') o.pop_back();
        o += '\n';
    }
};

// RFC 4180's fields, every record with all eight, each ending in LF
// (docs/commands.md says why).
class CsvFormat : public Format {
  public:
    void begin(std::string& o, std::string_view /*dir1*/, std::string_view /*dir2*/) override {
        o += "List,Name,Size,Attributes,Date,Time,Side,Reason\n";
    }

    void row(std::string& o, const ListInfo& list, const ListRow& r,
             const Widths& /*w*/) const override {
        o += list.key;
        o += ',';
        append_csv(o, r.text[ListRow::Name]);
        o += ',';
        o += r.text[ListRow::Size];
        for (int k = ListRow::Attributes; k < ListRow::Fields; ++k) {
            o += ',';
            append_csv_escaped(o, r.text[k]);
        }
        o += ",,\n";
    }

    void trouble(std::string& o, const std::vector<host::Trouble>& trouble) override {
        for (const auto& t : trouble) {
            o += "trouble,";
            append_csv(o, t.name);
            o += ",,,,,";
            o += host::side_name(t.side);
            o += ',';
            append_csv_escaped(o, t.reason);
            o += '\n';
        }
    }
};

class JsonFormat : public Format {
  public:
    void begin(std::string& o, std::string_view dir1, std::string_view dir2) override {
        o += "{\"directory_one\": " + json_string(dir1) +
             ", \"directory_two\": " + json_string(dir2);
    }

    void list_begin(std::string& o, const ListInfo& list, std::size_t /*rows*/,
                    const Widths& /*w*/) override {
        o += ", \"";
        o += list.key;
        o += "\": [";
    }

    void row(std::string& o, const ListInfo& /*list*/, const ListRow& r,
             const Widths& /*w*/) const override {
        o += ",\n  {";
        for (int k = 0; k < ListRow::Fields; ++k) {
            o += k ? ", \"" : "\"";
            o += k_field_names[k];
            o += "\": ";
            if (r.blank[k])
                o += "null";
            else if (k == ListRow::Size)
                o += r.text[k];
            else
                o += json_string(r.text[k]);
        }
        o += '}';
    }
    std::size_t separator() const override { return 1; }

    void list_end(std::string& o, const ListInfo& /*list*/, std::size_t rows) override {
        o += rows ? "\n]" : "]";
    }

    void trouble(std::string& o, const std::vector<host::Trouble>& trouble) override {
        o += ", \"trouble\": [";
        bool first = true;
        for (const auto& t : trouble) {
            o += first ? "\n  {" : ",\n  {";
            first = false;
            o += "\"side\": " + json_string(host::side_name(t.side)) +
                 ", \"name\": " + json_string(t.name) + ", \"reason\": " + json_string(t.reason) +
                 "}";
        }
        o += first ? "]" : "\n]";
    }

    void end(std::string& o) override { o += "}\n"; }
};

template <class F>
std::unique_ptr<Format> make() {
    return std::make_unique<F>();
}

// Every format, by the name --format gives it.
const struct {
    const char* name;
    OutputFormat format;
    std::unique_ptr<Format> (*make)();
} k_formats[] = {
    {"text", OutputFormat::Text, make<TextFormat>},
    {"csv", OutputFormat::Csv, make<CsvFormat>},
    {"json", OutputFormat::Json, make<JsonFormat>},
};

}  // namespace

std::unique_ptr<Format> make_format(OutputFormat format) {
    for (const auto& f : k_formats)
        if (f.format == format) return f.make();
    return make<TextFormat>();
}

std::optional<OutputFormat> output_format_named(std::string_view name) {
    for (const auto& f : k_formats)
        if (name == f.name) return f.format;
    return std::nullopt;
}

}  // namespace dircomp
