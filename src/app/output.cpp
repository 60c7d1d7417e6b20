// Result lists for the command line.
#include "output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

#include "host/data/field_text.h"
#include "host/data/os.h"
#include "host/data/work_pool.h"
#include "output_formats.h"
#include "output_rows.h"

namespace dircomp {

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
    // std::cerr flushes after every insertion, which would hand on the start
    // of a line by itself: another program writing to the same terminal
    // could then land inside it. A line goes out whole, in one write.
    std::cerr.unsetf(std::ios_base::unitbuf);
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

const struct {
    ListInfo info;
    const char* table;
} k_lists[] = {
    {{"List of files in Both directories", "both"}, ":work:file0.db"},
    {{"List of files in Directory ONE only", "one_only"}, ":work:files1.db"},
    {{"List of files in Directory TWO only", "two_only"}, ":work:files2.db"},
};

// A list shorter than this is formatted on the calling thread alone.
constexpr std::size_t k_parallel_rows = 16384;
// Parts of a list (chunks of the memo) that one task formats.
constexpr std::size_t k_block_parts = 8;
// What a list formatted on one thread gathers before it is written out.
constexpr std::size_t k_flush_bytes = 1 << 16;

// Reads each list (twice for an aligned format: widths, then records) and
// has the format write it. A list in memory is formatted in blocks on a
// pool of threads made once for the printing (at most eight, the calling
// thread one of them); the blocks are written out in order as they are done,
// a few at a time in flight.
class Printer {
  public:
    Printer(Format& f, std::ostream& out) : f_(f), out_(out) {
        const unsigned hw = std::thread::hardware_concurrency();
        threads_ = std::clamp(hw ? hw : 1u, 1u, 8u);
    }

    // Writes `s` out and empties it.
    void put(std::string& s) {
        out_.write(s.data(), static_cast<std::streamsize>(s.size()));
        s.clear();
    }

    host::Status list(const ListInfo& info, const RowSource& src) {
        const std::size_t parts = src.parts();
        const bool parallel = threads_ > 1 && parts > 1 && src.rows() >= k_parallel_rows;
        Widths w = {4, 4, 10, 10, 8};  // the headings' widths
        if (f_.aligned()) {
            auto s = parallel ? measure_in_blocks(src, w)
                              : src.read(0, parts, [&](const ListRow& r) { f_.measure(r, w); });
            if (!s) return s;
        }
        std::string o;
        f_.list_begin(o, info, src.rows(), w);
        put(o);
        first_ = true;
        if (parallel) {
            if (auto s = print_in_blocks(info, src, w); !s) return s;
        } else {
            auto s = src.read(0, parts, [&](const ListRow& r) {
                f_.row(o, info, r, w);
                if (o.size() >= k_flush_bytes) put_rows(o);
            });
            put_rows(o);
            if (!s) return s;
        }
        f_.list_end(o, info, src.rows());
        put(o);
        return {};
    }

  private:
    // Records' text: the list's first goes without the format's separator.
    void put_rows(std::string& s) {
        if (first_ && !s.empty()) {
            first_ = false;
            out_.write(s.data() + f_.separator(),
                       static_cast<std::streamsize>(s.size() - f_.separator()));
            s.clear();
            return;
        }
        put(s);
    }

    host::WorkPool& pool() {
        if (!pool_) pool_ = std::make_unique<host::WorkPool>(static_cast<int>(threads_ - 1));
        return *pool_;
    }

    std::pair<std::size_t, std::size_t> block(const RowSource& src, std::size_t b) const {
        return {b * k_block_parts, std::min(src.parts(), (b + 1) * k_block_parts)};
    }
    std::size_t blocks(const RowSource& src) const {
        return (src.parts() + k_block_parts - 1) / k_block_parts;
    }

    host::Status measure_in_blocks(const RowSource& src, Widths& w) {
        const std::size_t n = blocks(src);
        std::vector<Widths> part(n, Widths{});
        std::vector<host::Status> status(n);
        std::atomic<std::size_t> left = n;
        for (std::size_t b = 0; b < n; ++b)
            pool().submit([&, b] {
                const auto [first, last] = block(src, b);
                status[b] =
                    src.read(first, last, [&](const ListRow& r) { f_.measure(r, part[b]); });
                if (left.fetch_sub(1) == 1) pool().wake();
            });
        pool().help_until([&] { return left.load() == 0; });
        for (std::size_t b = 0; b < n; ++b) {
            if (!status[b]) return status[b];
            for (std::size_t k = 0; k < w.size(); ++k) w[k] = std::max(w[k], part[b][k]);
        }
        return {};
    }

    host::Status print_in_blocks(const ListInfo& info, const RowSource& src, const Widths& w) {
        struct Slot {
            std::string text;
            host::Status status;
            std::atomic<bool> done{false};
        };
        const std::size_t n = blocks(src);
        // Twice the threads in flight keeps every thread busy while the
        // oldest block is written out.
        std::vector<Slot> slots(std::min<std::size_t>(n, 2 * threads_));
        auto submit = [&](std::size_t b) {
            Slot& s = slots[b % slots.size()];
            s.done.store(false);
            pool().submit([&, b] {
                const auto [first, last] = block(src, b);
                s.text.clear();
                s.status =
                    src.read(first, last, [&](const ListRow& r) { f_.row(s.text, info, r, w); });
                s.done.store(true, std::memory_order_release);
                pool().wake();
            });
        };
        // The pool runs the newest task first: the first block goes in last.
        for (std::size_t b = slots.size(); b-- > 0;) submit(b);
        std::size_t submitted = slots.size();
        host::Status status;
        // Every block in flight is waited for, even after a failure: the
        // tasks use what this frame holds.
        for (std::size_t b = 0; b < submitted; ++b) {
            Slot& s = slots[b % slots.size()];
            pool().help_until([&] { return s.done.load(std::memory_order_acquire); });
            if (!status) continue;  // failed before: no more blocks
            if (!s.status) {
                status = s.status;
                continue;
            }
            put_rows(s.text);
            if (submitted < n) submit(submitted++);
        }
        return status;
    }

    Format& f_;
    std::ostream& out_;
    std::size_t threads_ = 1;
    std::unique_ptr<host::WorkPool> pool_;
    bool first_ = true;
};

}  // namespace

host::Status print_rows(Format& f, std::ostream& out, const std::vector<PrintedList>& lists,
                        std::string_view dir1, std::string_view dir2,
                        const std::vector<host::Trouble>& trouble) {
    Printer p(f, out);
    std::string o;
    f.begin(o, dir1, dir2);
    p.put(o);
    for (const auto& list : lists)
        if (auto s = p.list(list.info, *list.rows); !s) return s;
    f.trouble(o, trouble);
    f.end(o);
    p.put(o);
    return {};
}

host::Result<bool> print_lists(host::Env& env, OutputFormat format, std::ostream& out,
                               const std::string& dir1, const std::string& dir2,
                               const std::vector<host::Trouble>& trouble) {
    std::unique_ptr<RowSource> rows[std::size(k_lists)];
    std::vector<PrintedList> lists;
    for (std::size_t i = 0; i < std::size(k_lists); ++i) {
        auto file = env.paths.resolve_file(k_lists[i].table);
        if (!file) return host::Error{"Cannot find the table", k_lists[i].table};
        auto r = list_rows(*file);
        if (!r) return r.error();
        rows[i] = std::move(r).value();
        lists.push_back({k_lists[i].info, rows[i].get()});
    }
    const std::unique_ptr<Format> f = make_format(format);
    if (auto s = print_rows(*f, out, lists, dir1, dir2, trouble); !s) return s.error();
    return rows[1]->rows() == 0 && rows[2]->rows() == 0;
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
    if (!*out_)
        return host::Error{"Cannot write the lists", "the spool in the working directory is full"};
    const host::os::OutputStart start = host::os::standard_output_start();
    std::uint64_t written = 0;
    char last = '\n';
    // The next piece of the spool: empty at its end.
    const std::string memory = fd_ < 0 ? memory_.str() : std::string();
    char buf[1 << 16];
    auto piece = [&, at = std::uint64_t{0}]() mutable -> host::Result<std::string_view> {
        if (fd_ < 0) {
            const std::string_view rest = std::string_view(memory).substr(at);
            at = memory.size();
            return rest;
        }
        for (;;) {
            const ssize_t n = ::pread(fd_, buf, sizeof buf, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return host::Error{"Cannot read the lists back", std::strerror(errno)};
            at += static_cast<std::uint64_t>(n);
            return std::string_view(buf, static_cast<std::size_t>(n));
        }
    };
    host::Error failed;
    for (;;) {
        auto p = piece();
        if (!p) {
            failed = p.error();
            break;
        }
        if (p->empty()) return {};
        std::size_t done = 0;
        auto s = host::os::write_standard_output(*p, done);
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
        if (written == 0 || host::os::cut_standard_output(start, written))
            failed.why += "; the output file is as it was";
        else
            failed.why += "; the output file holds part of them";
        return failed;
    }
    std::size_t done = 0;
    std::ignore = host::os::write_standard_output(
        std::string(last == '\n' ? "" : "\n") + k_incomplete_line + "\n", done);
    failed.why += "; the output is incomplete";
    return failed;
}

}  // namespace dircomp
