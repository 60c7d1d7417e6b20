// The result lists as text, CSV and JSON.
#include "output_formats.h"

#include <algorithm>

#include "host/os/text.h"
#include "host/tables/field_text.h"

namespace dircomp {

namespace {

// The file list's fields, as the lists print them (host::k_fields).
const host::FieldInfo& listed(int k) { return host::k_fields[k]; }

// The fields' names, the text format's headings.
const std::array<std::string_view, ListRow::Fields> k_field_names = [] {
    std::array<std::string_view, ListRow::Fields> names;
    for (int k = 0; k < ListRow::Fields; ++k) names[k] = listed(k).name;
    return names;
}();

// A row's fields as JSON members, a blank as null and a number as a number;
// `after_another` when a member stands before them.
void json_fields(std::string& o, const ListRow& r, bool after_another) {
    for (int k = 0; k < ListRow::Fields; ++k) {
        o += k || after_another ? ", \"" : "\"";
        o += listed(k).name;
        o += "\": ";
        if (r.blank[k])
            o += "null";
        else if (printed_as_number(k))
            o += r.text[k];
        else
            o += json_string(r.text[k]);
    }
}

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
void append_csv_escaped(std::string& o, std::string_view s);

// Field `k` of a record in CSV, as its field is printed.
void append_csv_field(std::string& o, int k, std::string_view s) {
    switch (listed(k).printed) {
        case host::Printed::Exact:
            append_csv(o, s);
            break;
        case host::Printed::Number:
            o += s;
            break;
        case host::Printed::Text:
            append_csv_escaped(o, s);
            break;
    }
}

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

// The compared fields that have a letter (all but the name), in the file
// list's order, as the changed and moved lists show them.
struct Shown {
    int field;
    const char* name;
};
std::vector<Shown> shown_fields(const CompareFields& f) {
    std::vector<Shown> out;
    for (int k = 0; k < ListRow::Fields; ++k)
        if (listed(k).letter && f.compares(listed(k).id)) out.push_back({k, listed(k).name});
    return out;
}

// "size, date and time": what a move agreed on.
std::string fields_words(const std::vector<Shown>& v) {
    std::string o;
    for (std::size_t i = 0; i < v.size(); ++i) {
        o += i == 0 ? "" : i + 1 == v.size() ? " and " : ", ";
        o += host::ascii_lower(v[i].name);
    }
    return o;
}

// An object's members for the entry's shown fields (and its name first when
// `name`): blank as null, the size as a number.
void append_json_fields(std::string& o, const OnlyEntry& e, const std::vector<Shown>& v,
                        bool name) {
    o += '{';
    bool first = true;
    auto member = [&](const char* key, int k) {
        o += first ? "\"" : ", \"";
        first = false;
        o += key;
        o += "\": ";
        if (e.blank[k])
            o += "null";
        else if (printed_as_number(k))
            o += e.text[k];
        else
            o += json_string(e.text[k]);
    };
    if (name) member("Name", OnlyEntry::Name);
    for (const auto& s : v) member(s.name, s.field);
    o += '}';
}

// Rows of cells (already escaped for a terminal) aligned in columns; the
// columns in `right` to the right.
void append_table(std::string& o, const std::vector<std::vector<std::string>>& rows,
                  const std::vector<bool>& right) {
    std::vector<std::size_t> w(rows.empty() ? 0 : rows[0].size(), 0);
    for (const auto& r : rows)
        for (std::size_t k = 0; k < r.size(); ++k) w[k] = std::max(w[k], display_width(r[k]));
    for (const auto& r : rows) {
        const std::size_t start = o.size();
        for (std::size_t k = 0; k < r.size(); ++k) {
            const std::size_t dw = display_width(r[k]);
            if (right[k]) pad(o, w[k] - dw);
            o += r[k];
            if (!right[k]) pad(o, w[k] - dw);
            if (k + 1 < r.size()) o += "  ";
        }
        while (o.size() > start && o.back() == ' ') o.pop_back();
        o += '\n';
    }
}

// What the moves were matched by: "content" or "fields".
const char* moved_by(const Changes& c) { return c.by_content ? "content" : "fields"; }

// The JSON header's member for how directories were matched in whole trees.
void json_directories(std::string& o, std::optional<bool> dir_times) {
    if (dir_times)
        o += *dir_times ? ", \"directories\": \"with times\"" : ", \"directories\": \"by name\"";
}

class TextFormat : public Format {
  public:
    bool aligned() const override { return true; }

    void begin(std::string& o, std::string_view /*dir1*/, std::string_view /*dir2*/) override {
        if (dir_times_)
            o += *dir_times_ ? "Whole trees: directories matched with their size and times\n\n"
                             : "Whole trees: directories matched by name only\n\n";
    }

    void measure(const ListRow& r, Widths& w) const override {
        for (int k = 0; k < ListRow::Fields; ++k)
            w[k] =
                std::max(w[k], printed_as_number(k) ? r.text[k].size() : escaped_width(r.text[k]));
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

    void derived(std::string& o, const DerivedLists& d) override {
        const auto v = shown_fields(d.fields);
        const Changes& c = d.changes;
        auto cell = [](const OnlyEntry& e, int k) { return host::escape_controls(e.text[k]); };
        if (d.changed) {
            o += "Changed entries (" + std::to_string(c.changed.size()) + ")\n";
            std::vector<std::vector<std::string>> rows(1);
            std::vector<bool> right = {false, false};
            rows[0] = {"Differs", "Name"};
            for (const char* side : {" ONE", " TWO"})
                for (const auto& s : v) {
                    rows[0].push_back(std::string(s.name) + side);
                    right.push_back(printed_as_number(s.field));
                }
            for (const auto& e : c.changed) {
                auto& r = rows.emplace_back();
                r.push_back(e.differs);
                r.push_back(cell(d.one[e.one], OnlyEntry::Name));
                for (const auto& s : v) r.push_back(cell(d.one[e.one], s.field));
                for (const auto& s : v) r.push_back(cell(d.two[e.two], s.field));
            }
            append_table(o, rows, right);
            o += '\n';
        }
        if (d.moved) {
            o += "Moved or renamed (" + std::to_string(c.moved.size()) + "; matched by " +
                 fields_words(v) +
                 (c.by_content
                      ? " and by content, " + std::to_string(c.refuted) + " told apart by content"
                      : std::string()) +
                 "; " + std::to_string(c.ambiguous) + " ambiguous)\n";
            std::vector<std::vector<std::string>> rows(1);
            std::vector<bool> right = {false, false};
            rows[0] = {"Name in ONE", "Name in TWO"};
            for (const auto& s : v) {
                rows[0].push_back(s.name);
                right.push_back(printed_as_number(s.field));
            }
            for (const auto& e : c.moved) {
                auto& r = rows.emplace_back();
                r.push_back(cell(d.one[e.one], OnlyEntry::Name));
                r.push_back(cell(d.two[e.two], OnlyEntry::Name));
                for (const auto& s : v) r.push_back(cell(d.one[e.one], s.field));
            }
            append_table(o, rows, right);
            o += '\n';
        }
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
    // The fields aligned to `w`, numbers to the right; no blanks at the end.
    template <class Texts>
    static void line(std::string& o, const Texts& v, const Widths& w) {
        const std::size_t start = o.size();
        for (int k = 0; k < ListRow::Fields; ++k) {
            const std::string_view s = v[k];
            if (printed_as_number(k)) {  // a number's text, or the heading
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

// RFC 4180's fields, every record with all of them (the list, the file
// list's fields, the side and the reason), each ending in LF
// (docs/commands.md says why).
class CsvFormat : public Format {
  public:
    void begin(std::string& o, std::string_view /*dir1*/, std::string_view /*dir2*/) override {
        o += "List";
        for (int k = 0; k < ListRow::Fields; ++k) {
            o += ',';
            o += listed(k).name;
        }
        o += ",Side,Reason\n";
    }

    void row(std::string& o, const ListInfo& list, const ListRow& r,
             const Widths& /*w*/) const override {
        o += list.key;
        for (int k = 0; k < ListRow::Fields; ++k) {
            o += ',';
            append_csv_field(o, k, r.text[k]);
        }
        o += ",,\n";
    }

    void trouble(std::string& o, const std::vector<host::Trouble>& trouble) override {
        for (const auto& t : trouble) {
            o += "trouble,";
            append_csv(o, t.name);  // in the Name column
            o.append(ListRow::Fields, ',');
            o += host::side_name(t.side);
            o += ',';
            append_csv_escaped(o, t.reason);
            o += '\n';
        }
    }

    // Two records for each pair, one for each side: the side in the Side
    // column, the letters that differ (changed) or "fields" (moved) in Reason.
    void derived(std::string& o, const DerivedLists& d) override {
        auto record = [&](const char* list, const OnlyEntry& e, const char* side,
                          std::string_view reason) {
            o += list;
            for (int k = 0; k < OnlyEntry::Fields; ++k) {
                o += ',';
                append_csv_field(o, k, e.text[k]);
            }
            o += ',';
            o += side;
            o += ',';
            o += reason;
            o += '\n';
        };
        if (d.changed)
            for (const auto& e : d.changes.changed) {
                record("changed", d.one[e.one], "one", e.differs);
                record("changed", d.two[e.two], "two", e.differs);
            }
        if (d.moved)
            for (const auto& e : d.changes.moved) {
                record("moved", d.one[e.one], "one", moved_by(d.changes));
                record("moved", d.two[e.two], "two", moved_by(d.changes));
            }
    }
};

class JsonFormat : public Format {
  public:
    void begin(std::string& o, std::string_view dir1, std::string_view dir2) override {
        o += "{\"format\": \"dircomp-compare\", \"version\": 1, \"directory_one\": " +
             json_string(dir1) + ", \"directory_two\": " + json_string(dir2);
        json_directories(o, dir_times_);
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
        json_fields(o, r, false);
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

    void derived(std::string& o, const DerivedLists& d) override {
        const auto v = shown_fields(d.fields);
        if (d.changed) {
            o += ", \"changed\": [";
            bool first = true;
            for (const auto& e : d.changes.changed) {
                o += first ? "\n  " : ",\n  ";
                first = false;
                changed_object(o, d, e, v);
            }
            o += first ? "]" : "\n]";
        }
        if (d.moved) {
            o += ", \"moved\": [";
            bool first = true;
            for (const auto& e : d.changes.moved) {
                o += first ? "\n  " : ",\n  ";
                first = false;
                moved_object(o, d, e, v);
            }
            o += first ? "]" : "\n]";
            o += ", \"moved_ambiguous\": " + std::to_string(d.changes.ambiguous);
        }
    }

    void end(std::string& o) override { o += "}\n"; }

    // The objects of the changed and moved lists, without their "list".
    static void changed_object(std::string& o, const DerivedLists& d, const ChangedEntry& e,
                               const std::vector<Shown>& v) {
        o += "{\"Name\": " + json_string(d.one[e.one].text[OnlyEntry::Name]) +
             ", \"differs\": " + json_string(e.differs) + ", \"one\": ";
        append_json_fields(o, d.one[e.one], v, false);
        o += ", \"two\": ";
        append_json_fields(o, d.two[e.two], v, false);
        o += '}';
    }
    static void moved_object(std::string& o, const DerivedLists& d, const MovedEntry& e,
                             const std::vector<Shown>& v) {
        o += "{\"one\": ";
        append_json_fields(o, d.one[e.one], v, true);
        o += ", \"two\": ";
        append_json_fields(o, d.two[e.two], v, true);
        o += ", \"by\": \"";
        o += moved_by(d.changes);
        o += "\"}";
    }
};

// One JSON object a line: a header, the entries each with its "list", the
// counts last.
class JsonlFormat : public Format {
  public:
    void begin(std::string& o, std::string_view dir1, std::string_view dir2) override {
        o += "{\"format\": \"dircomp-compare\", \"version\": 1, \"directory_one\": " +
             json_string(dir1) + ", \"directory_two\": " + json_string(dir2);
        json_directories(o, dir_times_);
        o += "}\n";
    }

    void row(std::string& o, const ListInfo& list, const ListRow& r,
             const Widths& /*w*/) const override {
        o += "{\"list\": \"";
        o += list.key;
        o += '"';
        json_fields(o, r, true);
        o += "}\n";
    }

    void list_end(std::string& /*o*/, const ListInfo& list, std::size_t rows) override {
        counts_.emplace_back(list.key, rows);
    }

    void derived(std::string& o, const DerivedLists& d) override {
        const auto v = shown_fields(d.fields);
        auto tagged = [&](const char* list, std::size_t at) {
            // The object's opening brace becomes the list's member.
            o.replace(at, 1, std::string("{\"list\": \"") + list + "\", ");
            o += '\n';
        };
        if (d.changed) {
            for (const auto& e : d.changes.changed) {
                const std::size_t at = o.size();
                JsonFormat::changed_object(o, d, e, v);
                tagged("changed", at);
            }
            counts_.emplace_back("changed", d.changes.changed.size());
        }
        if (d.moved) {
            for (const auto& e : d.changes.moved) {
                const std::size_t at = o.size();
                JsonFormat::moved_object(o, d, e, v);
                tagged("moved", at);
            }
            counts_.emplace_back("moved", d.changes.moved.size());
        }
    }

    void trouble(std::string& o, const std::vector<host::Trouble>& trouble) override {
        for (const auto& t : trouble)
            o += "{\"list\": \"trouble\", \"side\": " + json_string(host::side_name(t.side)) +
                 ", \"name\": " + json_string(t.name) + ", \"reason\": " + json_string(t.reason) +
                 "}\n";
        counts_.emplace_back("trouble", trouble.size());
    }

    void end(std::string& o) override {
        o += "{\"counts\": {";
        for (std::size_t i = 0; i < counts_.size(); ++i)
            o +=
                (i ? ", \"" : "\"") + counts_[i].first + "\": " + std::to_string(counts_[i].second);
        o += "}}\n";
    }

  private:
    std::vector<std::pair<std::string, std::size_t>> counts_;
};

// The names of the chosen lists, each ended by a NUL, exactly as bytes; a
// pair gives directory one's name.
class Names0Format : public Format {
  public:
    void row(std::string& o, const ListInfo& /*list*/, const ListRow& r,
             const Widths& /*w*/) const override {
        o += r.text[ListRow::Name];
        o += '\0';
    }

    void derived(std::string& o, const DerivedLists& d) override {
        if (d.changed)
            for (const auto& e : d.changes.changed) {
                o += d.one[e.one].text[OnlyEntry::Name];
                o += '\0';
            }
        if (d.moved)
            for (const auto& e : d.changes.moved) {
                o += d.one[e.one].text[OnlyEntry::Name];
                o += '\0';
            }
    }
};

// One line per difference, nothing for what is the same: an entry paired as
// changed or moved is told once as that, not again as only in one side.
class BriefFormat : public Format {
  public:
    void row(std::string& /*o*/, const ListInfo& /*list*/, const ListRow& /*r*/,
             const Widths& /*w*/) const override {}

    void derived(std::string& o, const DerivedLists& d) override {
        const Changes& c = d.changes;
        auto line = [&](std::string_view what, std::string_view name) {
            o += what;
            host::append_escaped_controls(o, name);
            o += '\n';
        };
        if (choice_.one)
            for (std::size_t i = 0; i < d.one.size(); ++i)
                if (!c.paired_one[i]) line("Only in one: ", d.one[i].text[OnlyEntry::Name]);
        if (choice_.two)
            for (std::size_t j = 0; j < d.two.size(); ++j)
                if (!c.paired_two[j]) line("Only in two: ", d.two[j].text[OnlyEntry::Name]);
        if (choice_.changed)
            for (const auto& e : c.changed)
                line("Changed (" + e.differs + "): ", d.one[e.one].text[OnlyEntry::Name]);
        if (choice_.moved)
            for (const auto& e : c.moved) {
                o += "Moved: ";
                host::append_escaped_controls(o, d.one[e.one].text[OnlyEntry::Name]);
                line(" -> ", d.two[e.two].text[OnlyEntry::Name]);
            }
    }

    void trouble(std::string& o, const std::vector<host::Trouble>& trouble) override {
        for (const auto& t : trouble) {
            o += "Not compared: ";
            host::append_escaped_controls(o, t.name);
            o += ": ";
            host::append_escaped_controls(o, t.reason);
            o += '\n';
        }
    }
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
    {"jsonl", OutputFormat::Jsonl, make<JsonlFormat>},
    {"names0", OutputFormat::Names0, make<Names0Format>},
    {nullptr, OutputFormat::Brief, make<BriefFormat>},  // --brief
};

}  // namespace

std::unique_ptr<Format> make_format(OutputFormat format) {
    for (const auto& f : k_formats)
        if (f.format == format) return f.make();
    return make<TextFormat>();
}

std::optional<OutputFormat> output_format_named(std::string_view name) {
    for (const auto& f : k_formats)
        if (f.name && name == f.name) return f.format;
    return std::nullopt;
}

}  // namespace dircomp
