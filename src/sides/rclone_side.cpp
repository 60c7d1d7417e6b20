// Sides kept by rclone: its features and its listing, read as a snapshot.
#include "rclone_side.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <simdjson.h>

#include "host/os/os.h"

namespace dircomp {

namespace {

namespace dom = simdjson::dom;
using host::Error;
using host::Status;

std::string silent_for(int seconds) {
    return "rclone wrote nothing for " + std::to_string(seconds) + " seconds";
}

// rclone's last line that says something, without its time stamp.
std::string rclone_message(const std::string& err) {
    // Lines are taken from the end backwards, blank ones skipped: for "x\n\n" two empty lines are
    // passed before "x" is found. `end` stops at 0, so text with nothing but blanks gives an empty
    // line, which failed() replaces by the exit status.
    std::string line;
    std::size_t end = err.size();
    while (end > 0) {
        std::size_t start = err.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        line = err.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) break;
        end = start == 0 ? 0 : start - 1;
    }
    // "2027/01/03 09:47:05 ERROR : ...": the level and what follows.
    if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':')
        line.erase(0, 20);
    // The prefix "2027/01/03 09:47:05 " is exactly 20 characters, and it is cut only from a longer
    // line, so a message always remains after it.
    return line;
}

// For a process that ended by itself with a status other than 0; the callers check for a stop,
// refused output and silence first. A negative status stands for a signal.
Status failed(const Side& side, const host::os::ProcessEnd& f, const std::string& what) {
    std::string why = rclone_message(f.err);
    if (why.empty())
        why = f.status < 0 ? "rclone was ended by a signal"
                           : "rclone exited with status " + std::to_string(f.status);
    return Error{what + " " + side.text, why};
}

// Encodes one code point as UTF-8. The callers pass only U+201B and control pictures, which take
// the three-byte branch: U+201B becomes E2 80 9B.
void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The three-byte character at `s[i]` when it is one, else 0.
std::uint32_t three_byte(std::string_view s, std::size_t i) {
    // An index at or past the end also gives 0, so callers may probe beyond the text without
    // checking the length themselves.
    if (i + 2 >= s.size()) return 0;
    const auto b0 = static_cast<unsigned char>(s[i]), b1 = static_cast<unsigned char>(s[i + 1]),
               b2 = static_cast<unsigned char>(s[i + 2]);
    if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    // The lead byte gives four bits and the others six each: E2 90 8A gives 0x2000 | 0x400 | 0x0A
    // = U+240A.
    return ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

constexpr std::uint32_t k_quote = 0x201B;  // rclone's mark before a character meant as itself

// The characters rclone shows in place of a control character or DEL. U+2400
// stands for nothing (a name holds no zero byte) and is shown as itself.
bool control_picture(std::uint32_t cp) { return (cp > 0x2400 && cp <= 0x241F) || cp == 0x2421; }

// A modification time rclone gives: RFC 3339 with up to nine digits of the
// second's fraction.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the very end, where it shifts no other month.
    y -= m <= 2;
    // Rounds down for negative years too; plain division would round towards zero and make `yoe`
    // negative.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March. March is month 0 and February month 11; for 1 January the month is 10,
    // giving (1530 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 1 March of year 0 and 1 January
    // 1970. For 1970-01-01: era 4, yoe 369, doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly `n` digits at `at`, with no sign or blank accepted. It checks the length itself,
// so it may be called with a position past the end. `out` is meaningful only when it returns true.
bool number(std::string_view t, std::size_t at, std::size_t n, int& out) {
    if (at + n > t.size()) return false;
    out = 0;
    for (std::size_t k = at; k < at + n; ++k) {
        if (t[k] < '0' || t[k] > '9') return false;
        out = out * 10 + (t[k] - '0');
    }
    return true;
}

}  // namespace

bool parse_rfc3339(std::string_view t, std::int64_t& seconds, std::uint32_t& nsec) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The order of the tests matters: the length is checked before any character is indexed. 20 is
    // the shortest form, "YYYY-MM-DDTHH:MM:SSZ".
    if (!number(t, 0, 4, y) || t.size() < 20 || t[4] != '-' || !number(t, 5, 2, mo) ||
        t[7] != '-' || !number(t, 8, 2, d) || (t[10] != 'T' && t[10] != 't') ||
        !number(t, 11, 2, h) || t[13] != ':' || !number(t, 14, 2, mi) || t[16] != ':' ||
        !number(t, 17, 2, s))
        return false;
    // Second 60 is let through for a leap second; the sum below makes it the first second of the
    // next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    std::size_t i = 19;
    std::uint32_t f = 0;
    if (i < t.size() && t[i] == '.') {
        std::size_t digits = 0;
        // Digits after the ninth are consumed but dropped, so the fraction is cut, not rounded,
        // and cannot overflow 32 bits.
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits)
            if (digits < 9) f = f * 10 + static_cast<std::uint32_t>(t[i] - '0');
        if (digits == 0) return false;
        // Scales a short fraction to nanoseconds: ".5" is read as 5 and becomes 500000000.
        for (; digits < 9; ++digits) f *= 10;
    }
    std::int64_t offset = 0;
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
        ++i;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        int oh = 0, om = 0;
        if (!number(t, i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' ||
            !number(t, i + 4, 2, om) || oh > 23 || om > 59)
            return false;
        // The offset is how far local time is ahead of UTC, so it is subtracted below:
        // 02:00:00+02:00 is 00:00:00 UTC. The sign, two digits, colon and two digits make the 6
        // characters skipped.
        offset = (t[i] == '+' ? 1 : -1) * (std::int64_t{oh} * 3600 + std::int64_t{om} * 60);
        i += 6;
    } else {
        // A time without a zone is refused, since it names no definite instant.
        return false;
    }
    if (i != t.size()) return false;
    // Both results are written only here, after every check, so a refused text leaves the caller's
    // values untouched. Before 1970 `seconds` is negative while `nsec` still counts forward.
    seconds = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
              std::int64_t{h} * 3600 + std::int64_t{mi} * 60 + s - offset;
    nsec = f;
    return true;
}

// Turns a name as rclone shows it back into the name's own bytes. Control pictures become the
// characters they stand for, unless quoted by U+201B; everything else is copied byte by byte, so
// other multi-byte characters and invalid UTF-8 pass through unchanged.
std::string rclone_name_bytes(std::string_view shown) {
    std::string out;
    out.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size();) {
        const std::uint32_t cp = three_byte(shown, i);
        if (cp == k_quote) {
            // A run of U+201B: rclone adds one to a run of odd length (so
            // that one and two of them show alike, read here as one), and
            // one more before a picture that is part of the name.
            std::size_t run = 0;
            while (three_byte(shown, i + 3 * run) == k_quote) ++run;
            // 0 when the run ends the name, which is no picture.
            const std::uint32_t after = three_byte(shown, i + 3 * run);
            const bool picture = control_picture(after);
            std::size_t quotes = run - (picture ? 1 : 0);
            // With no picture, runs of 1, 2 and 3 give 1, 1 and 3 marks. Before a picture one mark
            // is its quote: a run of 1 leaves none, a run of 2 leaves one. The test for more than
            // 0 keeps the unsigned count from wrapping.
            if (quotes % 2 == 0 && quotes > 0) --quotes;
            for (std::size_t k = 0; k < quotes; ++k) put_utf8(out, k_quote);
            i += 3 * run;
            if (picture) {
                put_utf8(out, after);  // the character itself, not what it stands for
                i += 3;
            }
            continue;
        }
        if (control_picture(cp)) {
            // The picture's distance from U+2400 is the control character's code: U+240A gives
            // 0x0A, a newline. DEL lies outside that row and is mapped by itself.
            out += cp == 0x2421 ? '\x7f' : static_cast<char>(cp - 0x2400);
            i += 3;
            continue;
        }
        out += shown[i++];
    }
    return out;
}

// The digests that ContentAlgorithm offers besides XXH3-128, spelled as rclone spells its hash
// types, the longest first.
const std::vector<std::string>& rclone_hashes_here() {
    static const std::vector<std::string> k{"sha256", "sha1", "md5"};
    return k;
}

// Builds the argument list shared by both rclone calls. `options.rclone` is split into words
// first, so it may carry arguments of its own; `words` must hold the subcommand and all options,
// because nothing after "--" is read as one.
host::Result<std::vector<std::string>> rclone_command(const RemoteOptions& options,
                                                      const std::vector<std::string>& words,
                                                      const std::string& remote) {
    auto argv = split_command(options.rclone);
    if (!argv) return Error{"Cannot use the rclone command " + options.rclone, argv.error().why};
    argv->insert(argv->end(), words.begin(), words.end());
    // "--" ends the options: a remote that begins with '-' is a remote.
    argv->push_back("--");
    argv->push_back(remote);
    return argv;
}

host::Result<RcloneFeatures> rclone_features(const Side& side, const RemoteOptions& options) {
    auto argv = rclone_command(options, {"backend", "features"}, side.remote_path);
    if (!argv) return argv.status();
    std::string text;
    auto run = host::os::run_process(
        argv.value(),
        [&](std::string_view chunk) -> Status {
            // Checked before appending, so the answer kept never exceeds 1 MiB. The error returned
            // here comes back as `consumed` below.
            if (text.size() + chunk.size() > (std::size_t{1} << 20))
                return Error{"Cannot reach " + side.text, "rclone's answer is too long"};
            text.append(chunk);
            return {};
        },
        std::nullopt, {options.stop, options.idle_seconds});
    if (!run) return run.status();
    const host::os::ProcessEnd& f = run.value();
    // A stop, refused output and silence are tested before the exit status, so that the cause is
    // reported and not merely how the process ended.
    if (f.stopped) return Error{"Cannot reach " + side.text, host::k_stopped};
    if (!f.consumed) return f.consumed.error();
    if (f.idle) return Error{"Cannot reach " + side.text, silent_for(options.idle_seconds)};
    if (f.status != 0) return failed(side, f, "Cannot reach");
    const Error bad{"Cannot reach " + side.text, "rclone's features of the remote cannot be read"};
    dom::parser parser;
    // simdjson reads some bytes past the end of its input, hence the padded copy.
    const simdjson::padded_string padded(text);
    dom::object o;
    if (parser.parse(padded).get_object().get(o)) return bad;
    RcloneFeatures out;
    std::int64_t precision = 0;
    // A missing, zero or negative precision refuses the whole answer, so `precision_ns` is
    // positive in a result.
    if (o["Precision"].get_int64().get(precision) || precision <= 0) return bad;
    out.precision_ns = precision;
    dom::array hashes;
    if (o["Hashes"].get_array().get(hashes)) return bad;
    for (dom::element h : hashes) {
        std::string_view name;
        if (h.get_string().get(name)) return bad;
        // Copied, because the view points into the parser's memory, which goes away with this
        // function.
        out.hashes.emplace_back(name);
    }
    return out;
}

namespace {

// The lines of `rclone lsjson`: "[", one object a line (each but the last
// followed by a comma), "]".
class LsjsonReader {
  public:
    LsjsonReader(const Side& side, std::string hash_type)
        : side_(side), hash_type_(std::move(hash_type)) {}

    // Chunks may break anywhere, even inside a character. The unfinished part stays in `line_`
    // until a later chunk brings its newline, or until finish().
    Status feed(std::string_view chunk) {
        while (!chunk.empty()) {
            const auto nl = chunk.find('\n');
            line_.append(chunk.substr(0, nl));
            if (nl == std::string_view::npos) break;
            if (Status s = line(); !s) return s;
            line_.clear();
            chunk.remove_prefix(nl + 1);
        }
        return {};
    }

    // The entries in name order, each directory above an entry among them.
    Status finish(std::vector<SnapshotEntry>& out) {
        // The last line may have come without a newline.
        if (!line_.empty()) {
            if (Status s = line(); !s) return s;
            line_.clear();
        }
        // Without the closing "]" the output was cut short, and its entries must not pass for the
        // whole side.
        if (!closed_)
            return Error{
                "Cannot list " + side_.text,
                "rclone's listing ended after " + std::to_string(entries_.size()) + " entries"};
        // `parents` collects each directory on the way to an entry: "a/b/c" gives "a" and "a/b".
        // Those that rclone did not list as directories are added below.
        std::set<std::string> dirs, parents;
        for (const auto& e : entries_) {
            if (e.attributes.starts_with('d')) dirs.insert(e.name);
            for (auto slash = e.name.find('/'); slash != std::string::npos;
                 slash = e.name.find('/', slash + 1))
                parents.insert(e.name.substr(0, slash));
        }
        for (const auto& p : parents)
            if (!dirs.contains(p)) {
                // Kept as no object of its own (a prefix of an object store):
                // a directory with no time.
                SnapshotEntry d;
                d.name = p;
                d.known = true;
                d.attributes = "d";
                if (p[p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1] == '.')
                    d.attributes += 'h';
                // The same text entry() gives a listed directory, so both kinds agree by content.
                if (!hash_type_.empty()) d.hash = "directory";
                entries_.push_back(std::move(d));
            }
        // The sort also brings equal names together, which the check after it relies on.
        std::sort(entries_.begin(), entries_.end(),
                  [](const SnapshotEntry& a, const SnapshotEntry& b) { return a.name < b.name; });
        // Names can clash after decoding, since one and two U+201B show different texts for one
        // name, or when "a" is listed as a file and "a/b" beside it makes "a" a directory too.
        for (std::size_t k = 1; k < entries_.size(); ++k)
            if (entries_[k].name == entries_[k - 1].name)
                return bad("it names " + entries_[k].name + " twice");
        out = std::move(entries_);
        return {};
    }

  private:
    Status bad(const std::string& why) const {
        return Error{"Cannot list " + side_.text, "rclone's listing cannot be read: " + why};
    }

    // Takes one whole line through three states: before "[", among the entries, and after "]",
    // where only blank lines are accepted.
    Status line() {
        std::string_view l = line_;
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.remove_suffix(1);
        if (closed_) return l.empty() ? Status() : bad("text after its end");
        if (!opened_) {
            if (l != "[") return bad("it does not begin with [");
            opened_ = true;
            return {};
        }
        if (l == "]") {
            // The flag starts out false, so "[" followed directly by "]" is a valid empty listing.
            if (last_had_comma_) return bad("an entry is missing before ]");
            closed_ = true;
            return {};
        }
        // Tests the comma of the previous entry; the first has none before it. The flag is then
        // set anew for this line.
        if (!entries_.empty() && !last_had_comma_) return bad("entries are not separated");
        last_had_comma_ = l.ends_with(',');
        if (last_had_comma_) l.remove_suffix(1);
        return entry(l);
    }

    Status entry(std::string_view text) {
        // The views taken from the object below point into `parser_` and last only until its next
        // parse, so whatever is kept is copied into `e`.
        const simdjson::padded_string padded(text);
        dom::object o;
        if (parser_.parse(padded).get_object().get(o)) return bad("an entry is not a JSON object");
        std::string_view path, modtime;
        bool is_dir = false;
        std::int64_t size = 0;
        if (o["Path"].get_string().get(path) || o["IsDir"].get_bool().get(is_dir) ||
            o["Size"].get_int64().get(size))
            return bad("an entry lacks its Path, IsDir or Size");
        SnapshotEntry e;
        e.name = rclone_name_bytes(path);
        // The check runs on the decoded bytes, the ones used from here on, and not on the text
        // shown.
        if (auto why = host::bad_entry_name(e.name, true)) return bad("an entry has " + *why);
        // A file whose size the remote does not know matches nothing.
        e.known = is_dir || size >= 0;
        e.size = is_dir || size < 0 ? 0 : static_cast<std::uint64_t>(size);
        // A file of unknown size (-1) keeps its name, with size 0, no attributes and no time.
        if (e.known) {
            if (is_dir) e.attributes += 'd';
            const auto slash = e.name.rfind('/');
            if (e.name[slash == std::string::npos ? 0 : slash + 1] == '.') e.attributes += 'h';
            // A missing ModTime merely leaves the entry untimed; one that is present but malformed
            // fails the listing.
            if (!o["ModTime"].get_string().get(modtime)) {
                if (!parse_rfc3339(modtime, e.mtime, e.mtime_nsec))
                    return bad("an entry's ModTime is not a time");
                e.timed = true;
            }
        }
        if (!hash_type_.empty()) {
            if (is_dir) {
                e.hash = "directory";
            } else {
                std::string_view h;
                dom::object hashes;
                // An object the remote keeps no such hash for stays without:
                // it is not compared by content, and is named as such.
                if (!o["Hashes"].get_object().get(hashes) &&
                    !hashes[hash_type_].get_string().get(h))
                    e.hash = h;
                // Hashes are compared as text, so the digits are brought to lower case, as digests
                // are written elsewhere. An empty hash passes the check that follows.
                for (char& c : e.hash)
                    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
                if (!std::all_of(e.hash.begin(), e.hash.end(), [](char c) {
                        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                    }))
                    return bad("an entry's hash is not hexadecimal");
            }
        }
        entries_.push_back(std::move(e));
        return {};
    }

    // Held by reference: the side must outlive the reader.
    const Side& side_;
    // Empty when no hashes were asked for; entries then carry no content text, not even
    // "directory".
    std::string hash_type_;
    std::string line_;
    dom::parser parser_;
    std::vector<SnapshotEntry> entries_;
    bool opened_ = false, closed_ = false, last_had_comma_ = false;
};

}  // namespace

// Runs `rclone lsjson` and hands its listing to the sink. Nothing reaches the sink until rclone
// has ended with status 0 and finish() has accepted everything, so a failed listing leaves no
// partial snapshot there.
host::Status read_rclone(const Side& side, const RemoteOptions& options, bool recursive,
                         const std::string& hash_type, const SnapshotSink& sink) {
    std::vector<std::string> words{"lsjson", "--no-mimetype"};
    if (recursive)
        words.push_back("-R");
    else
        words.insert(words.end(), {"--max-depth", "1"});
    // Only the one type asked for is requested, which spares rclone computing others where the
    // remote has to read files for them.
    if (!hash_type.empty()) words.insert(words.end(), {"--hash", "--hash-type", hash_type});
    auto argv = rclone_command(options, words, side.remote_path);
    if (!argv) return argv.status();
    LsjsonReader reader(side, hash_type);
    auto run = host::os::run_process(argv.value(),
                                     [&](std::string_view chunk) { return reader.feed(chunk); },
                                     std::nullopt, {options.stop, options.idle_seconds});
    if (!run) return run.status();
    const host::os::ProcessEnd& f = run.value();
    if (f.stopped) return Error{"Cannot list " + side.text, host::k_stopped};
    if (!f.consumed) return f.consumed.error();
    if (f.idle) return Error{"Cannot list " + side.text, silent_for(options.idle_seconds)};
    // rclone lists what it can and exits with an error for what it could
    // not: the listing is then not the whole side.
    if (f.status != 0) return failed(side, f, "Cannot list");
    std::vector<SnapshotEntry> entries;
    // Comes after the status check, so that when rclone fails midway its own message is reported
    // and not the missing "]".
    if (Status s = reader.finish(entries); !s) return s;
    SnapshotHeader h;
    h.path = side.remote_path;
    h.host = "rclone";
    h.producer = "rclone";
    h.recursive = recursive;
    h.content = hash_type;
    // The header goes first, then the entries in name order; the first error from the sink ends
    // the transfer and is returned as it is.
    if (Status s = sink.header(h); !s) return s;
    for (const auto& e : entries)
        if (Status s = sink.entry(e); !s) return s;
    return {};
}

}  // namespace dircomp
