// Result lists for the command line.
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <unistd.h>
#include <vector>

#include "host/data/field_text.h"
#include "host/data/table.h"
#include "output_memory.h"

namespace dircomp {

namespace {

struct ListDef {
    const char* caption;
    const char* table;
    const char* key;  // CSV and JSON name of the list
};

const ListDef k_lists[] = {
    {"List of files in Both directories", ":work:file0.db", "both"},
    {"List of files in Directory ONE only", ":work:files1.db", "one_only"},
    {"List of files in Directory TWO only", ":work:files2.db", "two_only"},
};

// Bytes of valid UTF-8 starting at s[i], or 0 when s[i] starts no valid sequence.
size_t utf8_len(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    if (n == 2 && c < 0xC2) return 0;  // overlong
    return n;
}

// Characters on screen: UTF-8 sequences count one each.
size_t display_width(std::string_view s) {
    size_t w = 0;
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_len(s, i);
        i += n ? n : 1;
        ++w;
    }
    return w;
}

class Buffer {
  public:
    explicit Buffer(std::ostream& o) : out_(o) {}
    ~Buffer() { flush(); }
    std::string& s() {
        if (buf_.size() > (1 << 16)) flush();
        return buf_;
    }
    void flush() {
        out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        buf_.clear();
    }

  private:
    std::ostream& out_;
    std::string buf_;
};

void pad(std::string& s, size_t n) { s.append(n, ' '); }

}  // namespace

std::string escape_text(std::string_view s) { return host::escape_controls(s); }

std::string terminal_safe(std::string_view s) { return host::terminal_safe(s); }

namespace {

// Passes whole lines to standard error, each made terminal_safe.
class SafeLines : public std::streambuf {
  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        line_ += traits_type::to_char_type(c);
        if (c == '\n') emit();
        return c;
    }
    std::streamsize xsputn(const char* p, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(p[i]));
        return n;
    }
    int sync() override {
        emit();
        return 0;
    }

  private:
    void emit() {
        if (line_.empty()) return;
        const bool newline = line_.back() == '\n';
        if (newline) line_.pop_back();
        std::string out = host::terminal_safe(line_);
        if (newline) out += '\n';
        std::fwrite(out.data(), 1, out.size(), stderr);
        std::fflush(stderr);
        line_.clear();
    }
    std::string line_;
};

}  // namespace

void make_standard_error_safe() {
    // Never destroyed: std::cerr is flushed after the static objects are gone.
    static auto* lines = new SafeLines;
    std::cerr.rdbuf(lines);
}

std::string csv_field(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string o = "\"";
    for (char c : s) {
        if (c == '"') o += '"';
        o += c;
    }
    return o + "\"";
}

std::string json_string(std::string_view s) { return host::json_string(s); }

namespace {

// One record's five fields as texts, read straight from the statement (no
// copy of the record): valid until the next step.
struct Cells {
    std::string_view text[5];
    bool blank[5] = {};
    bool number[5] = {};
    char numbuf[5][32] = {};
};

// Sizes with every digit, so that a program reading the list gets the very
// number the table holds.
constexpr host::FieldTextOptions k_exact{.digits = 17};

// Calls f for every record of the table, in table order, with its five fields
// (a field the table lacks is blank).
host::Status for_each_cells(host::Table& t, const std::function<void(Cells&)>& f) {
    const host::Layout& names = host::file_list_layout();
    std::string sel;
    for (int k = 0; k < 5; ++k) {
        int c = t.field_index(names[static_cast<std::size_t>(k)].name);
        sel += k ? ", " : "";
        sel += c < 0 ? std::string("NULL")
                     : host::sql::quote_ident(t.layout()[static_cast<std::size_t>(c)].name);
    }
    auto st = t.db().prepare("SELECT " + sel + " FROM " + host::sql::quote_ident(t.sql_name()));
    if (!st) return st.status();
    Cells cells;
    for (;;) {
        auto r = st->step();
        if (!r) return r.status();
        if (!r.value()) return {};
        for (int k = 0; k < 5; ++k) {
            cells.blank[k] = st->column_is_null(k);
            cells.number[k] = false;
            if (cells.blank[k]) {
                cells.text[k] = {};
            } else if (k == 1) {
                const host::sql::Cell c = st->column(k);
                cells.text[k] = c.type == host::sql::Type::Integer
                                    ? host::number_text(c.i, cells.numbuf[k])
                                    : host::number_text(c.d, cells.numbuf[k], k_exact);
                cells.number[k] = true;
            } else {
                cells.text[k] = st->column_text_view(k);
            }
        }
        f(cells);
    }
}

void print_trouble(std::string& o, OutputFormat format, const std::vector<host::Trouble>& trouble) {
    if (format == OutputFormat::Json) {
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
        return;
    }
    if (format == OutputFormat::Csv) {
        for (const auto& t : trouble) o += "trouble," + csv_field(t.name) + ",,,,\n";
        return;
    }
    if (trouble.empty()) return;
    const bool subtrees = std::all_of(trouble.begin(), trouble.end(),
                                      [](const host::Trouble& t) { return t.subtree; });
    const auto folded = std::count_if(trouble.begin(), trouble.end(),
                                      [](const host::Trouble& t) { return t.folded; });
    const char* heading = subtrees                                      ? "Sub-trees not compared"
                          : folded == static_cast<long>(trouble.size()) ? "Names that fold together"
                          : folded > 0                                  ? "Trouble"
                                                                        : "Not compared";
    o += std::string(heading) + " (" + std::to_string(trouble.size()) + ")\n";
    std::size_t w = 4;
    for (const auto& t : trouble) w = std::max(w, display_width(escape_text(t.name)));
    auto line = [&](std::string_view side, std::string_view name, std::string_view reason) {
        o += side;
        pad(o, 11 - side.size());
        o += name;
        pad(o, w - display_width(name) + 2);
        o += reason;
        o += '\n';
    };
    line("Directory", "Name", "Reason");
    for (const auto& t : trouble) line(host::side_name(t.side), escape_text(t.name), t.reason);
    o += '\n';
}

}  // namespace

host::Result<bool> print_lists(host::Env& env, OutputFormat format, std::ostream& out,
                               const std::string& dir1, const std::string& dir2,
                               const std::vector<host::Trouble>& trouble) {
    // The tables this process has just written are printed from memory.
    if (auto same = print_lists_from_memory(env, format, out, dir1, dir2)) {
        std::string o;
        print_trouble(o, format, trouble);
        if (format == OutputFormat::Json) o += "}\n";
        out.write(o.data(), static_cast<std::streamsize>(o.size()));
        return *same;
    }
    Buffer b(out);
    bool same = true;
    const host::Layout& fields = host::file_list_layout();
    if (format == OutputFormat::Csv) b.s() += "List,Name,Size,Attributes,Date,Time\n";
    if (format == OutputFormat::Json) {
        b.s() += "{\"directory_one\": " + json_string(dir1) +
                 ", \"directory_two\": " + json_string(dir2);
    }
    std::string esc;
    for (const auto& list : k_lists) {
        auto file = env.paths.resolve_file(list.table);
        auto t = host::Table::open(*file);
        if (!t) return t.error();
        auto count = t->count();
        if (!count) return count.error();
        if (list.table != std::string(":work:file0.db") && count.value() > 0) same = false;

        if (format == OutputFormat::Text) {
            std::size_t w[5] = {4, 4, 10, 10, 8};
            auto s = for_each_cells(*t, [&](Cells& c) {
                w[0] = std::max(w[0], display_width(escape_text(c.text[0])));
                for (int k = 1; k < 5; ++k) w[k] = std::max(w[k], display_width(c.text[k]));
            });
            if (!s) return s.error();
            b.s() += std::string(list.caption) + " (" + std::to_string(count.value()) + ")\n";
            auto line = [&](const std::string_view(&v)[5]) {
                std::string& o = b.s();
                for (int k = 0; k < 5; ++k) {
                    std::size_t dw = display_width(v[k]);
                    if (k == 1) {  // sizes right-aligned
                        pad(o, w[k] - dw);
                        o += v[k];
                    } else {
                        o += v[k];
                        if (k < 4) pad(o, w[k] - dw);
                    }
                    if (k < 4) o += "  ";
                }
                while (!o.empty() && o.back() == ' ') o.pop_back();
                o += '\n';
            };
            line({fields[0].name, fields[1].name, fields[2].name, fields[3].name, fields[4].name});
            s = for_each_cells(*t, [&](Cells& c) {
                esc = escape_text(c.text[0]);
                line({esc, c.text[1], c.text[2], c.text[3], c.text[4]});
            });
            if (!s) return s.error();
            b.s() += '\n';
        } else if (format == OutputFormat::Csv) {
            auto s = for_each_cells(*t, [&](Cells& c) {
                std::string& o = b.s();
                o += list.key;
                for (int k = 0; k < 5; ++k) {
                    o += ',';
                    o += csv_field(c.text[k]);
                }
                o += '\n';
            });
            if (!s) return s.error();
        } else {
            b.s() += std::string(", \"") + list.key + "\": [";
            bool first = true;
            auto s = for_each_cells(*t, [&](Cells& c) {
                std::string& o = b.s();
                o += first ? "\n  {" : ",\n  {";
                first = false;
                for (int k = 0; k < 5; ++k) {
                    o += k ? ", \"" : "\"";
                    o += fields[static_cast<std::size_t>(k)].name;
                    o += "\": ";
                    if (c.blank[k])
                        o += "null";
                    else if (c.number[k])
                        o += c.text[k];
                    else
                        o += json_string(c.text[k]);
                }
                o += '}';
            });
            if (!s) return s.error();
            b.s() += first ? "]" : "\n]";
        }
    }
    print_trouble(b.s(), format, trouble);
    if (format == OutputFormat::Json) b.s() += "}\n";
    return same;
}

void ProgressLine::show(std::size_t n) {
    if (!enabled_) return;
    if (n == 0) {
        erase();
        return;
    }
    std::fprintf(stderr, "\r%zu entries read", n);
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::show_text(const std::string& text) {
    if (!enabled_) return;
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::erase() {
    if (!enabled_ || !shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace dircomp

namespace dircomp {

OutputSpool::OutputSpool(const std::filesystem::path& dir) {
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        buf_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd_, std::ios::out, 1 << 16);
        out_ = std::make_unique<std::ostream>(buf_.get());
    } else {
        out_ = std::make_unique<std::ostream>(memory_.rdbuf());
    }
}

OutputSpool::~OutputSpool() {
    out_.reset();
    buf_.reset();  // closes fd_
}

host::Status OutputSpool::copy_to_stdout() {
    out_->flush();
    std::cout.flush();
    if (fd_ < 0) {
        std::cout << memory_.str();
        std::cout.flush();
        if (!std::cout) return host::Error{"Cannot write the lists", std::strerror(errno)};
        return {};
    }
    if (!*out_)
        return host::Error{"Cannot write the lists", "the spool in the working directory is full"};
    char buf[1 << 16];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd_, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return host::Error{"Cannot write the lists", std::strerror(errno)};
        if (n == 0) return {};
        at += n;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(STDOUT_FILENO, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return host::Error{"Cannot write the lists", std::strerror(errno)};
            done += w;
        }
    }
}

}  // namespace dircomp
