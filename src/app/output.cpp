// Result lists for the command line.
#include "output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#include "host/os/os.h"
#include "host/tables/field_text.h"
#include "output_formats.h"
#include "output_rows.h"
#include "sides/content_hash.h"

namespace dircomp {

std::string escape_text(std::string_view s) { return host::escape_controls(s); }

std::string terminal_safe(std::string_view s) { return host::terminal_safe(s); }

namespace {

// Passes whole lines to standard error, each made terminal_safe.
class SafeLines : public std::streambuf {
  protected:
    // No put area is set, so each character passes through here. An eof argument carries no
    // character and is answered with a value that is not eof, which counts as success.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        line_ += traits_type::to_char_type(c);
        if (c == '\n') emit();
        return c;
    }
    // Goes character by character so that every newline inside the text ends a line: "a\nb\nc"
    // sends out two lines and keeps "c" in line_.
    std::streamsize xsputn(const char* p, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(p[i]));
        return n;
    }
    // An explicit flush sends out even an unfinished line, without adding a newline to it.
    int sync() override {
        emit();
        return 0;
    }

  private:
    // The newline comes off before the escaping and goes back on after it, because terminal_safe
    // would turn it into visible text. The line goes out in a single fwrite.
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
    // std::cerr flushes after every insertion, which would hand on the start
    // of a line by itself: another program writing to the same terminal
    // could then land inside it. A line goes out whole, in one write.
    std::cerr.unsetf(std::ios_base::unitbuf);
}

// Inside quotes a quote is doubled, so a"b becomes "a""b". Text without a comma, quote, CR or LF
// comes back unchanged.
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

// The order matters: read_only_lists uses the side, 1 or 2, as an index here, and print_lists
// matches chosen[] and rows[] to the same positions. The second string of each info is the key
// that the CSV, JSON and JSONL formats write.
const struct {
    ListInfo info;
    const char* table;
} k_lists[] = {
    {{"List of files in Both directories", "both"}, ":work:file0.db"},
    {{"List of files in Directory ONE only", "one_only"}, ":work:files1.db"},
    {{"List of files in Directory TWO only", "two_only"}, ":work:files2.db"},
};

// What a list gathers before it is written out.
constexpr std::size_t k_flush_bytes = 1 << 16;

// Reads each list (twice for an aligned format: widths, then records) and
// has the format write it, on the calling thread. (Formatting a long list in
// memory on several threads bought nothing a whole compare could show: the
// lists are printed while the tables are still being built and flushed.)
class Printer {
  public:
    Printer(Format& f, std::ostream& out) : f_(f), out_(out) {}

    // Writes `s` out and empties it.
    void put(std::string& s) {
        out_.write(s.data(), static_cast<std::streamsize>(s.size()));
        s.clear();
    }

    host::Status list(const ListInfo& info, const RowSource& src) {
        Widths w = {4, 4, 10, 10, 8};  // the headings' widths
        // The widths must be complete before list_begin, which already lays out the headings with
        // them; hence a whole pass over the rows before any text is made.
        if (f_.aligned())
            if (auto s = src.read([&](const ListRow& r) { f_.measure(r, w); }); !s) return s;
        std::string o;
        f_.list_begin(o, info, src.rows(), w);
        put(o);
        // Set anew for each list, as each has its own first record to strip of the separator.
        first_ = true;
        auto s = src.read([&](const ListRow& r) {
            f_.row(o, info, r, w);
            // Checked after a whole record, so a chunk ends between records and may exceed 64 KiB
            // by part of the last one.
            if (o.size() >= k_flush_bytes) put_rows(o);
        });
        // Comes before the status check, so records read ahead of a failure still go out, but
        // list_end is then not written.
        put_rows(o);
        if (!s) return s;
        f_.list_end(o, info, src.rows());
        put(o);
        return {};
    }

  private:
    // Records' text: the list's first goes without the format's separator.
    void put_rows(std::string& s) {
        // JSON starts each record with a comma and gives 1 as its separator, so the first chunk is
        // written from its second byte on. An empty chunk leaves first_ set, and nothing is
        // skipped in text that is not there.
        if (first_ && !s.empty()) {
            first_ = false;
            out_.write(s.data() + f_.separator(),
                       static_cast<std::streamsize>(s.size() - f_.separator()));
            s.clear();
            return;
        }
        put(s);
    }

    Format& f_;
    std::ostream& out_;
    bool first_ = true;
};

}  // namespace

// Control runs from begin through the lists, the derived lists and the trouble to end, and for
// JSON this is also the order of the members in its one object. A list that fails returns at once,
// without the closing text.
host::Status print_rows(Format& f, std::ostream& out, const std::vector<PrintedList>& lists,
                        std::string_view dir1, std::string_view dir2,
                        const std::vector<host::Trouble>& trouble, const DerivedLists* derived,
                        bool print_trouble) {
    Printer p(f, out);
    std::string o;
    f.begin(o, dir1, dir2);
    p.put(o);
    for (const auto& list : lists)
        if (auto s = p.list(list.info, *list.rows); !s) return s;
    if (derived) f.derived(o, *derived);
    if (print_trouble) f.trouble(o, trouble);
    f.end(o);
    p.put(o);
    return {};
}

namespace {

// Copies the rows into entries that can be reached by position, which the pairing needs. Both
// types are indexed with the same k, so they must number their fields alike. A failed read drops
// what was gathered.
host::Result<std::vector<OnlyEntry>> read_entries(const RowSource& src) {
    std::vector<OnlyEntry> out;
    out.reserve(src.rows());
    auto s = src.read([&](const ListRow& r) {
        OnlyEntry& e = out.emplace_back();
        for (int k = 0; k < ListRow::Fields; ++k) {
            e.text[k] = r.text[k];
            e.blank[k] = r.blank[k];
        }
    });
    if (!s) return s.error();
    return out;
}

}  // namespace

host::Result<OnlyLists> read_only_lists(host::Env& env, const CompareFields& fields,
                                        std::optional<host::NameMatch> names) {
    OnlyLists out;
    // The side is also the index into k_lists; 0, the list of files in both, is left out.
    for (int side : {1, 2}) {
        auto file = env.paths.resolve_file(k_lists[side].table);
        if (!file) return host::Error{"Cannot find the table", k_lists[side].table};
        auto rows = list_rows(*file, *env.tables);
        if (!rows) return rows.error();
        auto entries = read_entries(**rows);
        if (!entries) return entries.error();
        (side == 1 ? out.one : out.two) = std::move(entries).value();
    }
    out.changes = derive_changes(out.one, out.two, fields, names);
    return out;
}

std::optional<ListChoice> parse_list_choice(std::string_view words) {
    // Each flag is cleared explicitly because a default ListChoice has four of them on.
    ListChoice c{false, false, false, false, false, false};
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = words.find(',', at);
        // Without a further comma the length is huge and substr stops at the end of the text. For
        // "both,one" the words are [0,4) and then everything from 5.
        const std::string_view w = words.substr(at, comma - at);
        bool* const which = w == "both"      ? &c.both
                            : w == "one"     ? &c.one
                            : w == "two"     ? &c.two
                            : w == "changed" ? &c.changed
                            : w == "moved"   ? &c.moved
                            : w == "trouble" ? &c.trouble
                                             : nullptr;
        // An empty word is unknown too, so "" and "both," give nothing. A repeated word does no
        // harm.
        if (!which) return std::nullopt;
        *which = true;
        if (comma == std::string_view::npos) return c;
        at = comma + 1;
    }
}

// The values stand in the order both, one, two, changed, moved, trouble. `changes` matters just
// for the formats that reach the default case, text and CSV.
ListChoice default_lists(OutputFormat format, bool changes) {
    switch (format) {
        case OutputFormat::Json:
        case OutputFormat::Jsonl:
        case OutputFormat::Brief:
            return {true, true, true, true, true, true};
        case OutputFormat::Names0:
            return {false, true, false, false, false, false};
        default:
            return {true, true, true, changes, changes, true};
    }
}

host::Result<PrintedCounts> print_lists(host::Env& env, const PrintOptions& options,
                                        std::ostream& out, const std::string& dir1,
                                        const std::string& dir2,
                                        const std::vector<host::Trouble>& trouble) {
    // Owns the row sources. `lists` holds plain pointers into them, so they must live until
    // print_rows has returned.
    std::unique_ptr<RowSource> rows[std::size(k_lists)];
    const ListChoice& c = options.lists;
    const bool chosen[] = {c.both, c.one, c.two};
    const bool brief = options.format == OutputFormat::Brief;
    // Brief needs the pairing even when neither changed nor moved is chosen, since it leaves
    // paired entries out of its "Only in" lines.
    const bool derive = c.changed || c.moved || brief;
    std::vector<PrintedList> lists;
    // All three tables are opened whatever was chosen: the pairing reads the two only-lists, and
    // the counts returned at the end come from them. A table that cannot be found therefore fails
    // the run even if its list is not printed.
    for (std::size_t i = 0; i < std::size(k_lists); ++i) {
        auto file = env.paths.resolve_file(k_lists[i].table);
        if (!file) return host::Error{"Cannot find the table", k_lists[i].table};
        auto r = list_rows(*file, *env.tables);
        if (!r) return r.error();
        rows[i] = std::move(r).value();
        // The brief lines of the only-lists come from the pairing.
        if (chosen[i] && !brief) lists.push_back({k_lists[i].info, rows[i].get()});
    }
    DerivedLists d;
    d.fields = options.fields;
    d.changed = c.changed;
    d.moved = c.moved;
    if (derive) {
        auto one = read_entries(*rows[1]);
        if (!one) return one.error();
        auto two = read_entries(*rows[2]);
        if (!two) return two.error();
        // The entries move into `d` before the pairing, because the pairs name them by their
        // position in d.one and d.two.
        d.one = std::move(one).value();
        d.two = std::move(two).value();
        // Stays empty unless move_roots is set.
        MoveContents contents;
        if (options.move_roots)
            contents = [&](const std::array<std::vector<std::string>, 2>& names)
                -> host::Result<std::array<std::vector<std::string>, 2>> {
                // Both name lists become one, directory one's first. With 2 and 3 names, items 0
                // and 1 have root 0 and items 2 to 4 root 1. The loop over the results deals the
                // texts back by root, so each keeps the position of its name.
                std::vector<host::ContentItem> items;
                items.reserve(names[0].size() + names[1].size());
                for (std::size_t s = 0; s < 2; ++s)
                    for (const auto& n : names[s]) items.push_back({s, n});
                host::ContentOptions o;
                o.use_cache = options.use_cache;
                o.stop = env.stop;
                auto r = host::hash_contents({(*options.move_roots)[0], (*options.move_roots)[1]},
                                             items, o);
                if (!r) return r.error();
                std::array<std::vector<std::string>, 2> texts;
                for (std::size_t k = 0; k < items.size(); ++k)
                    texts[items[k].root].push_back(std::move(r->texts[k]));
                return texts;
            };
        d.changes = derive_changes(d.one, d.two, d.fields, options.names, contents);
        // derive_changes reports a failure inside its result, so the status is looked at before
        // the pairs are used.
        if (!d.changes.status) return d.changes.status.error();
        d.derived = true;
        if (brief) {  // brief prints what is chosen of the five lists
            d.changed = c.changed;
            d.moved = c.moved;
        }
    }
    const std::unique_ptr<Format> f = make_format(options.format);
    // The choice and the directory rule are set before print_rows, because begin() and derived()
    // read them.
    f->choose(c);
    f->directories(options.dir_times);
    if (auto s = print_rows(*f, out, lists, dir1, dir2, trouble, derive ? &d : nullptr, c.trouble);
        !s)
        return s.error();
    // Counted from the tables, not from what was printed, so same() does not depend on the chosen
    // lists.
    return PrintedCounts{rows[1]->rows(), rows[2]->rows()};
}

host::Result<bool> print_lists(host::Env& env, OutputFormat format, std::ostream& out,
                               const std::string& dir1, const std::string& dir2,
                               const std::vector<host::Trouble>& trouble) {
    PrintOptions options;
    options.format = format;
    // Text and CSV leave out changed and moved here; JSON, JSONL and brief still include them, so
    // the pairing runs for those.
    options.lists = default_lists(format, false);
    auto r = print_lists(env, options, out, dir1, dir2, trouble);
    if (!r) return r.error();
    return r->same();
}

void ProgressLine::show(std::size_t n) {
    if (!enabled_) return;
    if (n == 0) {
        erase();
        return;
    }
    // Goes to stderr directly, not through std::cerr, whose buffer would hold back a line without
    // a newline and escape the "\r". The old text is overwritten, not cleared, which suffices
    // while the count grows.
    std::fprintf(stderr, "\r%zu entries read", n);
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::show_text(const std::string& text) {
    if (!enabled_) return;
    // Clears to the end of the line first, as the new text may be shorter than the old.
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    shown_ = true;
}

// Does nothing unless something is shown, so the destructor may call it after an earlier erase.
void ProgressLine::erase() {
    if (!enabled_ || !shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace dircomp

namespace dircomp {

namespace {

// The spool's stream buffer: what is put in it goes to its file 64 KiB at a
// time. A failing write makes the stream fail.
class SpoolBuf final : public std::streambuf {
  public:
    // Keeps a reference to the descriptor, which must outlive this buffer and stay where it is.
    explicit SpoolBuf(const host::os::Fd& fd) : fd_(fd), buf_(1 << 16) {
        setp(buf_.data(), buf_.data() + buf_.size());
    }

  protected:
    // Flushing first empties the buffer, so the character that did not fit now has room. An eof
    // argument just flushes.
    int_type overflow(int_type c) override {
        if (!flush()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return flush() ? 0 : -1; }

  private:
    // After a failed write the pointers are not reset, so the bytes stay in the buffer and the
    // caller reports the failure to the stream.
    bool flush() {
        const auto n = static_cast<std::size_t>(pptr() - pbase());
        if (n != 0 && !host::os::write_all(fd_, std::string_view(pbase(), n))) return false;
        setp(buf_.data(), buf_.data() + buf_.size());
        return true;
    }

    const host::os::Fd& fd_;
    std::vector<char> buf_;
};

}  // namespace

OutputSpool::OutputSpool(const std::filesystem::path& dir) {
    if (auto f = host::os::open_unnamed_file(dir)) {
        fd_ = std::move(*f);
        buf_ = std::make_unique<SpoolBuf>(fd_);
        out_ = std::make_unique<std::ostream>(buf_.get());
    } else {
        // Writes into memory_'s own buffer, so users of stream() see no difference. buf_ stays
        // null.
        out_ = std::make_unique<std::ostream>(memory_.rdbuf());
    }
}

OutputSpool::~OutputSpool() {
    // The stream goes first, as it points at buf_ or at memory_'s buffer. Members are destroyed in
    // reverse order, which would take memory_ before out_.
    out_.reset();
    buf_.reset();
}

host::Status OutputSpool::copy_to_stdout() {
    // Brings the last buffered bytes into the spool; a failure here or in an earlier write shows
    // in the stream's state below.
    out_->flush();
    // Done before the start is noted, so that text already given to std::cout comes ahead of the
    // lists and is not part of what may be cut off.
    std::cout.flush();
    if (!*out_)
        return host::Error{"Cannot write the lists", "the spool in the working directory is full"};
    const host::os::OutputStart start = host::os::standard_output_start();
    std::uint64_t written = 0;
    // Starts as a newline so that, if nothing goes out, the closing message is not preceded by an
    // empty line.
    char last = '\n';
    // The next piece of the spool: empty at its end.
    const std::string memory = !fd_ ? memory_.str() : std::string();
    char buf[1 << 16];
    // `at` lives in the lambda and moves on with each call. From memory the first call gives
    // everything and the next an empty view. From the file each view points into buf and holds
    // until the next call.
    auto piece = [&, at = std::uint64_t{0}]() mutable -> host::Result<std::string_view> {
        if (!fd_) {
            const std::string_view rest = std::string_view(memory).substr(at);
            at = memory.size();
            return rest;
        }
        auto n = host::os::read_at(fd_, buf, sizeof buf, at);
        if (!n) return host::Error{"Cannot read the lists back", n.error().why};
        at += *n;
        return std::string_view(buf, *n);
    };
    host::Error failed;
    for (;;) {
        auto p = piece();
        if (!p) {
            failed = p.error();
            break;
        }
        // An empty piece is the end of the spool, and this is the one way out with success.
        if (p->empty()) return {};
        std::size_t done = 0;
        auto s = host::os::write_standard_output(*p, done);
        // `done` is counted before the status is checked, because a write that fails may have put
        // out part of its piece.
        written += done;
        if (done) last = (*p)[done - 1];
        if (!s) {
            failed = s.error();
            break;
        }
    }
    // A file is left as it was; a pipe or a terminal, which cannot take back
    // what went out, is told where it is read.
    failed.what = "Cannot write the lists";
    if (start.regular) {
        // With nothing written there is nothing to cut, so the file counts as unchanged without a
        // call.
        if (written == 0 || host::os::cut_standard_output(start, written))
            failed.why += "; the output file is as it was";
        else
            failed.why += "; the output file holds part of them";
        return failed;
    }
    std::size_t done = 0;
    // The result is ignored because the first failure is the one to report. If the last byte out
    // was "x", a newline goes first so that the message gets its own line.
    std::ignore = host::os::write_standard_output(
        std::string(last == '\n' ? "" : "\n") + k_incomplete_line + "\n", done);
    failed.why += "; the output is incomplete";
    return failed;
}

}  // namespace dircomp
