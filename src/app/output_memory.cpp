// The result lists printed from memory. Each list is read once per pass in
// chunks of the memo, on several threads: a pass for the column widths (text
// only), then rounds in which every thread formats its next chunks into its
// own buffer and the buffers are written in order.
#include "output_memory.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "host/data/field_text.h"
#include "host/data/table_memo.h"
#include "host/data/table_writes.h"

namespace dircomp {

namespace {

// Prints the three result lists to one stream from tables already held in memory.
// print_lists_from_memory finds all three tables and maps their fields before it makes a Printer,
// so a nullopt leaves the stream untouched. For each list, a thread's Cells turns one record at a
// time into five texts, which row appends to that thread's own string. Only the calling thread
// writes to the stream, and only after parallel has joined the workers, so neither the strings nor
// the stream need a lock.
struct ListDef {
    const char* caption;
    const char* table;
    const char* key;
};

// The order is relied on: print_lists_from_memory takes entries 1 and 2 as the directory-only
// lists when it works out its result.
const ListDef k_lists[] = {
    {"List of files in Both directories", ":work:file0.db", "both"},
    {"List of files in Directory ONE only", ":work:files1.db", "one_only"},
    {"List of files in Directory TWO only", ":work:files2.db", "two_only"},
};

// These serve both as the field names looked up in a table and as the JSON keys. Index 1, the
// size, is treated apart throughout: numeric, right-aligned in text, unquoted in JSON.
const char* const k_names[] = {"Name", "Size", "Attributes", "Date", "Time"};

// Which field of the memo's records each printed field is (-1: blank).
struct Fields {
    int at[5] = {-1, -1, -1, -1, -1};
};

// The printed fields of a memo table, when the memory printer formats them as
// the table path does: texts from text fields, the size from a number field.
bool fields_of(const host::MemoTable& t, Fields& f) {
    for (int k = 0; k < 5; ++k) {
        for (std::size_t i = 0; i < t.layout.size(); ++i)
            if (host::iequals(t.layout[i].name, k_names[k])) {
                // The layout position i is not the position in a record; t.columns translates it.
                // A name that no field matches leaves -1 and is not a failure.
                f.at[k] = t.columns[i];
                const bool number = t.layout[i].type != host::FieldType::Alpha;
                // Only Size may be a number and it must be one; a mismatch makes
                // print_lists_from_memory return nullopt.
                if (number != (k == 1)) return false;
                break;
            }
    }
    return true;
}

// True when escape_text would change nothing. A backslash counts as not plain because escaping
// doubles it.
bool plain_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7f || c == '\\') return false;
    return true;
}

// Counts UTF-8 characters, one column each, and one column for each byte that starts no valid
// sequence. The bytes C3 A9 41 give 2: C3 announces two bytes, A9 continues it, then 41 stands
// alone.
std::size_t width_of(std::string_view s) {
    std::size_t w = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        if (n == 0 || i + n > s.size()) n = 0;
        // Setting n to 0 also ends this loop, and the lead byte is then counted alone.
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) n = 0;
        // C0 and C1 could only begin overlong forms, which are not valid UTF-8.
        if (n == 2 && c < 0xC2) n = 0;
        i += n ? n : 1;
        ++w;
    }
    return w;
}

std::size_t display_width_fast(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return width_of(s);
    return s.size();
}

// The size's text, as the table path formats a number.
constexpr host::FieldTextOptions k_exact{.digits = 17};

// One record's printed fields.
struct Cells {
    std::string_view text[5];
    bool blank[5] = {true, true, true, true, true};
    // Buffer for the size's text, a member so that text[1] can still refer to it after read
    // returns. The next read overwrites it.
    char numbuf[32];
    std::string esc;  // the escaped name, when escaping changes it

    void read(const host::MemoValue* base, const Fields& f) {
        for (int k = 0; k < 5; ++k) {
            const int at = f.at[k];
            const host::MemoValue* v = at < 0 ? nullptr : base + at;
            blank[k] = !v || v->kind == host::MemoValue::Null;
            if (blank[k]) {
                text[k] = {};
            } else if (k == 1) {
                text[k] = v->kind == host::MemoValue::Int
                              ? host::number_text(v->i, numbuf)
                              : host::number_text(v->d, numbuf, k_exact);
            } else {
                text[k] = v->text();
            }
        }
    }
    // The view refers to the record's text or to esc, so it holds only until the next read or
    // call. Only the text format uses it; CSV and JSON quote the raw name themselves.
    std::string_view escaped_name() {
        if (plain_ascii(text[0])) return text[0];
        esc = escape_text(text[0]);
        return esc;
    }
};

void pad(std::string& s, std::size_t n) { s.append(n, ' '); }

// Each w[k] must be at least the width of v[k]: the subtraction is unsigned and would wrap to a
// huge padding.
void text_line(std::string& o, const std::string_view (&v)[5], const std::size_t (&w)[5]) {
    // Marks where this line begins, so that trimming trailing blanks cannot reach text already in
    // o.
    const std::size_t start = o.size();
    for (int k = 0; k < 5; ++k) {
        const std::size_t dw = display_width_fast(v[k]);
        if (k == 1) {
            pad(o, w[k] - dw);
            o += v[k];
        } else {
            o += v[k];
            if (k < 4) pad(o, w[k] - dw);
        }
        if (k < 4) o += "  ";
    }
    while (o.size() > start && o.back() == ' ') o.pop_back();
    o += '\n';
}

// Calls f(base values) for the kept records of chunks [first, last) of the table.
template <class F>
void for_chunks(const host::MemoTable& t, std::size_t first, std::size_t last, F&& f) {
    host::MemoData::Cursor c(*t.data, first);
    // The last chunk may be partly filled, so the end is capped at the row count.
    const std::size_t end = std::min(last * host::MemoData::k_chunk, t.data->rows());
    while (c.next() && c.row() < end)
        if (t.kept(c.row())) f(c.values());
}

class Printer {
  public:
    Printer(OutputFormat format, std::ostream& out) : format_(format), out_(out) {
        const unsigned hw = std::thread::hardware_concurrency();
        // hardware_concurrency may return 0 when it cannot tell, which becomes 1; 16 becomes 8.
        threads_ = static_cast<int>(std::clamp(hw ? hw : 1u, 1u, 8u));
    }

    void raw(std::string_view s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }

    void list(const ListDef& def, const host::MemoTable& t, const Fields& f) {
        const std::size_t chunks = t.data->chunks();
        const int threads = t.rows < 16384 ? 1 : threads_;
        // Starting widths, none narrower than its heading, so the heading line fits even over an
        // empty list.
        std::size_t w[5] = {4, 4, 10, 10, 8};
        if (format_ == OutputFormat::Text) {
            std::vector<std::array<std::size_t, 5>> part(static_cast<std::size_t>(threads));
            parallel(threads, chunks, [&](int i, std::size_t a, std::size_t b) {
                auto& pw = part[static_cast<std::size_t>(i)];
                pw = {0, 0, 0, 0, 0};
                Cells c;
                for_chunks(t, a, b, [&](const host::MemoValue* v) {
                    c.read(v, f);
                    // Measures the escaped name because that is what row prints; the raw one can
                    // be shorter.
                    pw[0] = std::max(pw[0], display_width_fast(c.escaped_name()));
                    for (int k = 1; k < 5; ++k)
                        pw[k] = std::max(pw[k], display_width_fast(c.text[k]));
                });
            });
            for (const auto& pw : part)
                for (int k = 0; k < 5; ++k) w[k] = std::max(w[k], pw[static_cast<std::size_t>(k)]);
            std::string head = std::string(def.caption) + " (" + std::to_string(t.rows) + ")\n";
            text_line(head, {"Name", "Size", "Attributes", "Date", "Time"}, w);
            raw(head);
        } else if (format_ == OutputFormat::Json) {
            // The leading comma follows the directory names or the previous list in the same JSON
            // object.
            raw(std::string(", \"") + def.key + "\": [");
        }
        // Rounds: each thread formats k_round chunks into its buffer, then the
        // buffers go out in order.
        constexpr std::size_t k_round = 8;
        std::vector<std::string> buf(static_cast<std::size_t>(threads));
        bool first = true;
        // With 4 threads a round covers 32 chunks, so the buffers hold one round's text at a time
        // and not the whole list.
        for (std::size_t at = 0; at < chunks; at += k_round * static_cast<std::size_t>(threads)) {
            const std::size_t upto =
                std::min(chunks, at + k_round * static_cast<std::size_t>(threads));
            parallel(threads, upto - at, [&](int i, std::size_t a, std::size_t b) {
                std::string& o = buf[static_cast<std::size_t>(i)];
                // Must run for every thread in every round, even with an empty range, or the
                // previous round's text would be written again.
                o.clear();
                Cells c;
                for_chunks(t, at + a, at + b, [&](const host::MemoValue* v) {
                    c.read(v, f);
                    row(o, def, c, w);
                });
            });
            for (auto& b : buf) {
                std::string_view s = b;
                // JSON: the list's first record has no comma before it.
                if (format_ == OutputFormat::Json && first && !s.empty()) {
                    // Drops the comma that row puts before each record. The first non-empty buffer
                    // need not be buf[0], as a range may hold no kept records.
                    s.remove_prefix(1);
                    first = false;
                }
                raw(s);
            }
        }
        if (format_ == OutputFormat::Text) raw("\n");
        // An empty list closes as [] on the same line.
        if (format_ == OutputFormat::Json) raw(first ? "]" : "\n]");
    }

  private:
    void row(std::string& o, const ListDef& def, Cells& c, const std::size_t (&w)[5]) {
        switch (format_) {
            case OutputFormat::Text:
                text_line(o, {c.escaped_name(), c.text[1], c.text[2], c.text[3], c.text[4]}, w);
                break;
            case OutputFormat::Csv:
                o += def.key;
                for (int k = 0; k < 5; ++k) {
                    o += ',';
                    // Most texts need no quoting and are appended directly, without the string
                    // csv_field builds.
                    if (c.text[k].find_first_of(",\"\r\n") == std::string_view::npos)
                        o += c.text[k];
                    else
                        o += csv_field(c.text[k]);
                }
                o += '\n';
                break;
            case OutputFormat::Json:
                o += ",\n  {";
                for (int k = 0; k < 5; ++k) {
                    o += k ? ", \"" : "\"";
                    o += k_names[k];
                    o += "\": ";
                    // A blank field is null, distinct from an empty text, which prints as "".
                    if (c.blank[k])
                        o += "null";
                    else if (k == 1)
                        o += c.text[k];
                    else
                        o += json_string(c.text[k]);
                }
                o += '}';
                break;
        }
    }

    // Runs f(thread, begin, end) over [0, n) split into `threads` ranges.
    template <class F>
    void parallel(int threads, std::size_t n, F&& f) {
        if (threads <= 1 || n <= 1) {
            f(0, 0, n);
            // The other indexes still get an empty range, so their buffers are cleared. With 4
            // threads and 33 chunks, the second round has n = 1 and relies on this.
            for (int i = 1; i < threads; ++i) f(i, n, n);
            return;
        }
        std::vector<std::thread> ts;
        // Rounded up so that no item is left over: n = 5 on 4 threads gives per = 2 and the ranges
        // 0-2, 2-4, 4-5 and an empty 5-5.
        const std::size_t per =
            (n + static_cast<std::size_t>(threads) - 1) / static_cast<std::size_t>(threads);
        for (int i = 1; i < threads; ++i) {
            const std::size_t a = std::min(n, per * static_cast<std::size_t>(i)),
                              b = std::min(n, a + per);
            // i, a and b are copied because they change or end with each turn of the loop; f can
            // be a reference because the joins below come before the return.
            ts.emplace_back([&f, i, a, b] { f(i, a, b); });
        }
        f(0, 0, std::min(n, per));
        for (auto& t : ts) t.join();
    }

    OutputFormat format_;
    std::ostream& out_;
    int threads_ = 1;
};

}  // namespace

std::optional<bool> print_lists_from_memory(host::Env& env, OutputFormat format, std::ostream& out,
                                            const std::string& dir1, const std::string& dir2) {
    // Shared ownership keeps the records alive until printing ends.
    std::shared_ptr<const host::MemoTable> tables[3];
    Fields fields[3];
    for (int i = 0; i < 3; ++i) {
        auto file = env.paths.resolve_file(k_lists[i].table);
        if (!file) return std::nullopt;
        // A table still being written is printed from the records it is
        // written from.
        if (auto p = host::writes::pending(*file); p.any)
            tables[i] = p.table;
        else
            tables[i] = host::memo::recall(*file);
        if (!tables[i] || !fields_of(*tables[i], fields[i])) return std::nullopt;
    }
    Printer p(format, out);
    // One heading serves all three lists; the List column carries each row's key.
    if (format == OutputFormat::Csv) p.raw("List,Name,Size,Attributes,Date,Time\n");
    if (format == OutputFormat::Json)
        p.raw("{\"directory_one\": " + json_string(dir1) +
              ", \"directory_two\": " + json_string(dir2));
    for (int i = 0; i < 3; ++i) p.list(k_lists[i], *tables[i], fields[i]);
    return tables[1]->rows == 0 && tables[2]->rows == 0;
}

}  // namespace dircomp
