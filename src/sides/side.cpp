// The sides of a comparison.
#include "side.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>

#include "host/listing/filesystem.h"
#include "host/os/exclusions.h"
#include "host/os/os.h"
#include "host/os/text.h"
#include "host/tables/fields.h"
#include "host/tables/sqlite_db.h"
#include "host/tables/table_memo.h"
#include "rclone_side.h"

namespace dircomp {

namespace {

using host::Error;
using host::Result;
using host::Status;

// The listing on the other machine, run by its POSIX shell with the path as
// $1 and the program to look for as $2. Nothing the user typed is part of
// this text: names reach the remote shell only as quoted arguments. Where
// there is no dircomp, find prints each entry's kind and then the fields'
// directives, which remote_script() sets in $fields before this text (a
// whole tree adds the device number after them).
const char* k_remote_script = R"(p=$1 dc=$2 shown=$1
case $p in "~") p=$HOME ;; "~/"*) p=$HOME/${p#"~/"} ;; /*) ;; *) p=./$p ;; esac
if [ ! -d "$p" ]; then printf '%s: no such directory\n' "$1" >&2; exit 2; fi
if [ ! -r "$p" ] || [ ! -x "$p" ]; then printf '%s: cannot read the directory\n' "$1" >&2; exit 2; fi
shift 2
# Words from --find on are for find alone (the exclusions it can prune
# itself); dircomp takes the words before them.
old=
if [ -n "$dc" ] && command -v "$dc" >/dev/null 2>&1 && help=$("$dc" snapshot --help 2>/dev/null); then
  for a do
    [ "$a" = --find ] && break
    case $help in *"${a%%=*}"*) ;; *) old="$old ${a%%=*}" ;; esac
  done
  if [ -z "$old" ]; then
    keep=1
    for a do shift; [ "$a" = --find ] && keep=; [ -n "$keep" ] && set -- "$@" "$a"; done
    exec "$dc" snapshot "$@" -o - -- "$p"
  fi
fi
content= marks= tree= xdev= own=1
for a do
  shift
  if [ -z "$own" ]; then
    case $a in
      --name=*) set -- "$@" -o -name "${a#--name=}" ;;
      --dir=*) set -- "$@" -o -type d -name "${a#--dir=}" ;;
    esac
    continue
  fi
  case $a in
    --content) content=1 ;;
    --no-cache) ;;
    --recursive) tree=1 ;;
    --one-file-system) xdev=-xdev ;;
    --exclude=*) ;;
    --find) own= ;;
    *) if [ -n "$old" ]; then
         printf '%s: dircomp on this machine is too old for%s; update it there\n' "$shown" "$old" >&2
       else
         printf '%s: this listing needs dircomp on this machine\n' "$shown" >&2
       fi
       exit 2 ;;
  esac
done
if [ -n "$old" ]; then marks=" dircomp=old"; fi
if [ -n "$content" ]; then
  alg=none
  h=$(printf '' | xxhsum -H2 2>/dev/null) && [ "${h%% *}" = 99aa06d3014798d86001c324468d497f ] && alg=xxh128
  if [ $alg = none ]; then
    h=$(printf '' | sha256sum 2>/dev/null) &&
      [ "${h%% *}" = e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 ] && alg=sha256
  fi
  marks="$marks hash=$alg"
fi
if [ -n "$tree" ]; then
  top=$(find "$p" -maxdepth 0 -printf %D) || exit 2
  printf 'dircomp-find 1 tree top=%s%s\n' "$top" "$marks"
  # Links are not followed; a directory that cannot be read is listed,
  # marked u and not entered; excluded names are not entered either.
  LC_ALL=C find -P "$p" $xdev -mindepth 1 \( -false "$@" \) -prune -o \
    \( -type d \( ! -readable -o ! -executable \) -printf u -prune -o -printf - \) \
    -printf "$fields"'%D\0'
else
  printf 'dircomp-find 1%s\n' "$marks"
  find -L "$p" -mindepth 1 -maxdepth 1 \( -xtype l -printf l -o -printf - \) -printf "$fields"
fi
rc=$?
printf '\0%s\0' "$rc"
)";

// The records' fields of the listing by find: the kind, then each field's
// directive in the fields' order (host::FieldInfo::find_printf).
constexpr std::size_t k_find_fields = [] {
    std::size_t n = 1;
    for (const auto& f : host::k_fields) n += f.find_printf ? 1 : 0;
    return n;
}();

// Where a field's text stands in a record of the listing by find.
constexpr std::size_t find_position(host::FieldId id) {
    std::size_t at = 1;
    for (const auto& f : host::k_fields) {
        if (f.id == id) return at;
        at += f.find_printf ? 1 : 0;
    }
    return 0;
}

const std::string& remote_script() {
    static const std::string script = [] {
        std::string s = "fields='%y\\0";
        for (const auto& f : host::k_fields)
            if (f.find_printf) s += std::string(f.find_printf) + "\\0";
        return s + "'\n" + k_remote_script;
    }();
    return script;
}

// The contents of the candidates of a listing by find, hashed on the other
// machine with $1 the directory and $2 the algorithm its listing named. The
// names come NUL-separated on standard input, each as ./NAME, and reach the
// commands only as arguments (xargs -0). One record per name, in their
// order, each a tag and a NUL: h and the hex digest of a regular file, l and
// a link's target text, d p s c b for a directory, FIFO, socket or device,
// ! for one that could not be read.
const char* k_hash_script = R"(p=$1 alg=$2
case $p in "~") p=$HOME ;; "~/"*) p=$HOME/${p#"~/"} ;; /*) ;; *) p=./$p ;; esac
cd "$p" || exit 2
exec xargs -0 -r sh -c '
alg=$1; shift
for f do
  if [ -L "$f" ]; then find "$f" -maxdepth 0 -printf "l%l\0" 2>/dev/null || printf "!\0"
  elif [ -d "$f" ]; then printf "d\0"
  elif [ -p "$f" ]; then printf "p\0"
  elif [ -S "$f" ]; then printf "s\0"
  elif [ -c "$f" ]; then printf "c\0"
  elif [ -b "$f" ]; then printf "b\0"
  elif [ -f "$f" ] && h=$(if [ "$alg" = xxh128 ]; then xxhsum -H2; else sha256sum; fi 2>/dev/null <"$f"); then
    printf "h%s\0" "${h%% *}"
  else printf "!\0"
  fi
done' dircomp-hash "$alg"
)";

const char* k_check_script = R"(p=$1
case $p in "~") p=$HOME ;; "~/"*) p=$HOME/${p#"~/"} ;; /*) ;; *) p=./$p ;; esac
if [ ! -d "$p" ]; then printf '%s: no such directory\n' "$1" >&2; exit 2; fi
if [ ! -r "$p" ] || [ ! -x "$p" ]; then printf '%s: cannot read the directory\n' "$1" >&2; exit 2; fi
)";

// The first line of the listing by find, and words after it: hash=ALG (the
// contents are hashed there with ALG, "none" when it has no tool for it),
// dircomp=old (dircomp is there but takes not every option asked for).
const char* k_find_marker = "dircomp-find 1";

// ssh's or the remote side's message: its last line that says something.
// Why a side that went silent failed.
std::string silent_for(int seconds) {
    return "the other machine sent nothing for " + std::to_string(seconds) + " seconds";
}

std::string last_message(std::string err) {
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' '))
        err.pop_back();
    auto nl = err.find_last_of('\n');
    std::string line = nl == std::string::npos ? err : err.substr(nl + 1);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The records of the listing by find: k_find_fields fields each (one more in
// a whole tree, the device number), every one ending in a zero byte; a record
// whose first field is empty closes the stream with find's exit status.
class FindReader {
  public:
    FindReader(std::string shown, const Side& side, const SnapshotSink& sink)
        : shown_(std::move(shown)), side_(side), sink_(sink) {}

    // The algorithm the other machine hashes with, or "" for none.
    void hashed_with(std::string algorithm) { algorithm_ = std::move(algorithm); }
    // A whole tree, its top on the device `top`; with `one_file_system`, a
    // directory on another one is listed and not entered.
    void whole_tree(std::string top, bool one_file_system) {
        tree_ = true;
        top_dev_ = std::move(top);
        one_file_system_ = one_file_system;
    }

    Status feed(std::string_view chunk) {
        while (!chunk.empty()) {
            const auto end = chunk.find('\0');
            field_.append(chunk.substr(0, end));
            if (end == std::string_view::npos) break;
            if (Status s = field(); !s) return s;
            field_.clear();
            chunk.remove_prefix(end + 1);
        }
        return {};
    }

    Status finish() {
        if (!closed_)
            return Error{"Cannot list " + shown_, "the connection was lost after " +
                                                      std::to_string(entries_.size()) + " entries"};
        if (find_status_ != "0")
            return Error{"Cannot list " + shown_,
                         "find on the other machine reported errors (status " + find_status_ +
                             "), so the listing is incomplete"};
        std::sort(entries_.begin(), entries_.end(),
                  [](const SnapshotEntry& a, const SnapshotEntry& b) { return a.name < b.name; });
        SnapshotHeader h;
        h.path = side_.remote_path;
        h.host = side_.destination.substr(side_.destination.find('@') + 1);
        h.producer = "find";
        h.content = algorithm_;
        h.recursive = tree_;
        std::sort(trouble_.begin(), trouble_.end(),
                  [](const host::Trouble& a, const host::Trouble& b) { return a.name < b.name; });
        h.trouble = std::move(trouble_);
        if (Status s = sink_.header(h); !s) return s;
        for (const auto& e : entries_)
            if (Status s = sink_.entry(e); !s) return s;
        return {};
    }

  private:
    Status field() {
        if (closed_) return bad("data after the end of the listing");
        if (fields_.empty() && field_.empty()) {
            trailer_ = true;
            fields_.push_back({});
            return {};
        }
        if (trailer_) {
            find_status_ = field_;
            closed_ = true;
            return {};
        }
        fields_.push_back(field_);
        if (fields_.size() < k_find_fields + (tree_ ? 1 : 0)) return {};
        Status s = record();
        fields_.clear();
        return s;
    }

    Status bad(const std::string& why) {
        return Error{"Cannot list " + shown_, "the listing by find cannot be read: " + why};
    }

    Status record() {
        auto of = [&](host::FieldId f) -> const std::string& { return fields_[find_position(f)]; };
        const std::string& type = fields_[0];
        // One level: a link mark and a kind as find -L sees it ('l' only for
        // a dangling link). A whole tree: a mark of a directory that cannot
        // be read ('u') and the kind of the entry itself, 'l' for a link.
        const char* marks = tree_ ? "u-" : "l-";
        if (type.size() != 2 || type[0] == '\0' || std::strchr(marks, type[0]) == nullptr ||
            std::strchr("fdlpscbD", type[1]) == nullptr || type[1] == '\0')
            return bad("an entry's type is not known");
        SnapshotEntry e;
        e.name = of(host::FieldId::Name);
        if (auto why = host::bad_entry_name(e.name, tree_)) return bad("an entry has " + *why);
        e.known = true;
        const bool link = tree_ ? type[1] == 'l' : type[0] == 'l';
        const char kind = type[1];
        if (tree_ && kind == 'd') {
            // As the walk tells them: the sub-tree is left out of both sides.
            if (type[0] == 'u')
                trouble_.push_back({0, e.name, std::strerror(EACCES), true});
            else if (one_file_system_ && fields_[k_find_fields] != top_dev_)
                trouble_.push_back({0, e.name,
                                    "it is on another file system, so it was not entered "
                                    "(one file system)",
                                    true});
        }
        std::int64_t size = 0;
        const std::string& sized = of(host::FieldId::Size);
        auto r = std::from_chars(sized.data(), sized.data() + sized.size(), size);
        if (r.ec != std::errc() || r.ptr != sized.data() + sized.size() || size < 0)
            return bad("an entry's size is not a whole number from 0 to 2^63-1");
        e.size = kind == 'd' ? 0 : static_cast<std::uint64_t>(size);
        unsigned mode = 0;
        const std::string& moded = of(host::FieldId::Attributes);
        r = std::from_chars(moded.data(), moded.data() + moded.size(), mode, 8);
        if (r.ec != std::errc() || r.ptr != moded.data() + moded.size() || mode > 07777)
            return bad("an entry's mode is not a number");
        if (!parse_time(of(host::FieldId::Time), e.mtime, e.mtime_nsec))
            return bad("an entry's time is not a number");
        e.timed = true;
        if (kind == 'd') e.attributes += 'd';
        if ((mode & 0200) == 0) e.attributes += 'r';
        // Hidden by its own name, also deep in a tree.
        const auto slash = e.name.rfind('/');
        if (e.name[slash == std::string::npos ? 0 : slash + 1] == '.') e.attributes += 'h';
        if (kind != 'd' && kind != 'f' && (!tree_ || kind != 'l')) e.attributes += 's';
        if (link) e.attributes += 'l';
        entries_.push_back(std::move(e));
        return {};
    }

    // find's %T@: seconds, a point, and the fraction (ten digits), with '-'
    // before the epoch, for the time as far from it as it reads.
    static bool parse_time(std::string_view t, std::int64_t& seconds, std::uint32_t& nsec) {
        const bool negative = t.starts_with('-');
        if (negative) t.remove_prefix(1);
        const auto dot = t.find('.');
        const std::string_view whole = t.substr(0, dot);
        const std::string_view frac =
            dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
        auto digits = [](std::string_view d) {
            return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        std::int64_t w = 0;
        auto r = std::from_chars(whole.data(), whole.data() + whole.size(), w);
        if (r.ec != std::errc() || r.ptr != whole.data() + whole.size() || !digits(whole) ||
            !digits(frac))
            return false;
        std::uint32_t f = 0;
        for (std::size_t k = 0; k < 9; ++k) f = f * 10 + (k < frac.size() ? frac[k] - '0' : 0);
        if (!negative || f == 0) {
            seconds = negative ? -w : w;
            nsec = f;
        } else {
            seconds = -w - 1;
            nsec = 1000000000 - f;
        }
        return true;
    }

    std::string shown_;
    const Side& side_;
    const SnapshotSink& sink_;
    std::string field_;
    std::vector<std::string> fields_;
    std::vector<SnapshotEntry> entries_;
    bool trailer_ = false, closed_ = false;
    std::string find_status_;
    std::string algorithm_;
    bool tree_ = false, one_file_system_ = false;
    std::string top_dev_;
    std::vector<host::Trouble> trouble_;
};

// A process's output on its way from the thread that reads the pipe to the
// one that parses it: a few megabytes at most, the reader waiting beyond.
class ChunkQueue {
  public:
    // False once the parser has given up: the reader then ends the process.
    bool push(std::string_view chunk) {
        std::unique_lock lock(m_);
        room_.wait(lock, [&] { return held_ < k_most || abandoned_; });
        if (abandoned_) return false;
        held_ += chunk.size();
        chunks_.emplace_back(chunk);
        ready_.notify_one();
        return true;
    }
    // The next chunk, or none when the output has ended.
    std::optional<std::string> pop() {
        std::unique_lock lock(m_);
        ready_.wait(lock, [&] { return !chunks_.empty() || closed_; });
        if (chunks_.empty()) return std::nullopt;
        std::string c = std::move(chunks_.front());
        chunks_.pop_front();
        held_ -= c.size();
        room_.notify_one();
        return c;
    }
    void close() {
        std::lock_guard lock(m_);
        closed_ = true;
        ready_.notify_all();
    }
    void abandon() {
        std::lock_guard lock(m_);
        abandoned_ = true;
        chunks_.clear();
        held_ = 0;
        room_.notify_all();
    }

  private:
    static constexpr std::size_t k_most = std::size_t{4} << 20;
    std::mutex m_;
    std::condition_variable ready_, room_;
    std::deque<std::string> chunks_;
    std::size_t held_ = 0;
    bool closed_ = false, abandoned_ = false;
};

bool host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
           c == '%' || c == '+';
}

// A destination whose user or host begins with '-' would reach ssh (or
// another program in its place) as an option, whatever form it was written
// in: such a text is never a remote side.
bool safe_destination(std::string_view user, std::string_view host) {
    return !host.empty() && host[0] != '-' && (user.empty() || user[0] != '-');
}

struct RemoteText {
    std::string destination, port, path;
};

// HOST, or [ADDRESS] for an IPv6 address, at the start of `t`: the host and
// how many characters it took, or nothing.
std::optional<std::pair<std::string, size_t>> host_part(std::string_view t) {
    if (!t.empty() && t[0] == '[') {
        const size_t close = t.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        return std::pair{std::string(t.substr(1, close - 1)), close + 1};
    }
    size_t n = 0;
    while (n < t.size() && host_char(t[n])) ++n;
    if (n == 0) return std::nullopt;
    return std::pair{std::string(t.substr(0, n)), n};
}

// ssh://[USER@]HOST[:PORT][/PATH], as ssh itself and git read it: PATH is
// absolute, /~/ at its start is the remote home, and no PATH is the home.
std::optional<RemoteText> ssh_url(std::string_view t) {
    t.remove_prefix(std::string_view("ssh://").size());
    const size_t slash = t.find('/');
    std::string_view authority = t.substr(0, slash);
    std::string_view user;
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        user = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        if (user.empty()) return std::nullopt;
    }
    auto host = host_part(authority);
    if (!host) return std::nullopt;
    RemoteText r;
    std::string_view rest = authority.substr(host->second);
    if (!rest.empty()) {
        if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
        rest.remove_prefix(1);
        unsigned port = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
        if (ec != std::errc() || end != rest.data() + rest.size() || port == 0 || port > 65535)
            return std::nullopt;
        r.port = std::string(rest);
    }
    if (!safe_destination(user, host->first)) return std::nullopt;
    r.destination = user.empty() ? host->first : std::string(user) + "@" + host->first;
    const std::string_view path = slash == std::string_view::npos ? "" : t.substr(slash);
    if (path.empty() || path == "/~" || path == "/~/")
        r.path = ".";
    else if (path.substr(0, 3) == "/~/")
        r.path = std::string(path.substr(1));
    else
        r.path = std::string(path);
    return r;
}

// [USER@]HOST:PATH, [USER@][ADDRESS]:PATH for an IPv6 address, or an ssh://
// address. In the first form the part before the first colon is longer than
// one character (so "c:" stays a drive) and holds no separator.
std::optional<RemoteText> remote_side(std::string_view t) {
    if (t.substr(0, 6) == "ssh://") return ssh_url(t);
    // Every form has a colon after its host, and a user ends before it.
    const size_t colon = t.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const size_t at = t.find('@');
    std::string_view user;
    std::string_view rest = t;
    if (at < colon) {
        user = t.substr(0, at);
        rest = t.substr(at + 1);
        if (user.empty() || !std::all_of(user.begin(), user.end(), host_char)) return std::nullopt;
    }
    const bool bracket = rest[0] == '[';
    auto host = host_part(rest);
    if (!host || host->second >= rest.size() || rest[host->second] != ':') return std::nullopt;
    if (!bracket && user.size() + host->first.size() + (user.empty() ? 0 : 1) < 2)
        return std::nullopt;
    if (!safe_destination(user, host->first)) return std::nullopt;
    RemoteText r;
    r.destination = user.empty() ? host->first : std::string(user) + "@" + host->first;
    r.path = std::string(rest.substr(host->second + 1));
    if (r.path.empty()) r.path = ".";
    return r;
}

// The words that end every ssh command line before the remote command: the
// port of an ssh:// side, "--" so that nothing after it is read as an option
// (by ssh or by a program given in its place), and the destination.
Status add_destination(std::vector<std::string>& argv, const Side& side) {
    const size_t at = side.destination.find('@');
    const std::string_view user = at == std::string::npos
                                      ? std::string_view()
                                      : std::string_view(side.destination).substr(0, at);
    const std::string_view host =
        std::string_view(side.destination).substr(at == std::string::npos ? 0 : at + 1);
    if (!safe_destination(user, host))
        return Error{"Cannot reach " + side.text, "a host or user name cannot begin with -"};
    if (!side.port.empty()) {
        argv.push_back("-p");
        argv.push_back(side.port);
    }
    argv.push_back("--");
    argv.push_back(side.destination);
    return {};
}

// Stores snapshot entries into a listing table, BatchInsert::k_batch at a
// time, each record's values made by its fields (fields.h) and its texts bound
// in place from its slot; with the match fields the comparison asks for after
// the file list's own.
class SideWriter {
  public:
    SideWriter(host::TableBuilder& b, const host::MatchFields& match)
        : memo_(b.memo()), match_(match) {
        auto records = host::ListedRecords::of(host::listing_layout(match));
        if (!records) {
            broken_ = records.status();
            return;
        }
        records_ = std::move(records.value());
        auto ins = host::BatchInsert::prepare(b.db(), host::sql::quote_ident(b.sql_name()),
                                              static_cast<int>(records_.width()));
        if (ins)
            insert_ = std::move(ins.value());
        else
            broken_ = ins.status();
    }

    Status add(const SnapshotEntry& e) {
        if (!broken_) return broken_;
        Slot& slot = slots_[used_++];
        slot.name = e.name;
        slot.known = e.known;
        slot.size = e.size;
        slot.attributes = e.known ? e.attributes : std::string();
        // As a local listing has it: an entry that could not be examined
        // matches nothing on the other side.
        slot.unknown = e.known ? 0 : host::next_unexamined();
        if (!e.known) slot.attributes = "?" + std::to_string(slot.unknown);
        // A directory matched by name alone shows no size or times either.
        slot.plain = e.known && match_.directories_by_name && e.attributes.starts_with('d');
        slot.timed = e.timed && !slot.plain;
        if (slot.timed) clock_.format(e.mtime, slot.date, slot.time);
        if (match_.name_key) slot.key = host::name_key(slot.name, *match_.name_key);
        if (match_.moment)
            slot.moment = slot.timed ? host::moment_of(std::string_view(slot.date, 10),
                                                       std::string_view(slot.time, 8))
                                     : std::nullopt;
        if (memo_) remember(slot);
        if (used_ < host::BatchInsert::k_batch) return {};
        return flush();
    }

    Status flush() {
        if (!broken_) return broken_;
        if (used_ == 0) return {};
        Status s = insert_.insert(used_, [&](host::sql::Stmt& st, std::size_t k, int first) {
            host::MemoValue v[host::k_most_fields];
            record(slots_[k], v);
            return host::bind_values(st, first, v, records_.width());
        });
        used_ = 0;
        if (!s) broken_ = s;
        return s;
    }

  private:
    struct Slot {
        std::string name, attributes;
        bool known = false, timed = false;
        bool plain = false;  // a directory written without size and times
        std::uint64_t size = 0;
        std::int64_t unknown = 0;  // for an entry not examined: its number
        char date[10] = {}, time[8] = {};
        std::string key;                     // NameKey
        std::optional<std::int64_t> moment;  // Moment
    };

    // The record of a slot as the table will give it back.
    void record(const Slot& slot, host::MemoValue* v) const {
        host::ListedEntry x;
        x.name = slot.name;
        x.known = slot.known;
        x.unknown = slot.unknown;
        x.plain = slot.plain;
        x.size = slot.size;
        x.attributes = slot.attributes;
        x.timed = slot.timed;
        x.date = slot.date;
        x.time = slot.time;
        x.key = slot.key;
        x.moment = slot.moment;
        records_.make(x, v);
    }

    // For the memo (which copies it).
    void remember(const Slot& slot) {
        host::MemoValue v[host::k_most_fields];
        record(slot, v);
        memo_->add(v);
    }

    host::MemoCollector* memo_;
    const host::MatchFields& match_;
    host::ListedRecords records_;
    host::BatchInsert insert_;
    Status broken_;
    Slot slots_[host::BatchInsert::k_batch];
    std::size_t used_ = 0;
    host::os::LocalTimeFormatter clock_;
};

}  // namespace

namespace {

// A plain file that begins otherwise is no snapshot (a directory's name
// typed wrong: it is not found, as any directory); one that cannot be read
// is taken for one, so that the reading says why.
bool snapshot_or_unreadable(const std::filesystem::path& file) {
    if (host::looks_like_snapshot(file)) return true;
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return true;
    std::fclose(in);
    return false;
}

}  // namespace

Side classify_side(const std::string& text, const host::HostPaths& paths) {
    Side s;
    s.text = text;
    if (text == "-") {
        s.kind = SideKind::StandardInput;
        return s;
    }
    std::error_code ec;
    auto local = paths.resolve(text);
    const bool exists_here = local && std::filesystem::exists(*local, ec);
    if (!exists_here && text.starts_with("rclone:") && text.size() > 7) {
        s.kind = SideKind::Rclone;
        s.remote_path = text.substr(7);
        return s;
    }
    if (!exists_here) {
        if (auto remote = remote_side(text)) {
            s.kind = SideKind::Remote;
            s.destination = std::move(remote->destination);
            s.port = std::move(remote->port);
            s.remote_path = std::move(remote->path);
            return s;
        }
    }
    if (local && std::filesystem::is_regular_file(*local, ec) && snapshot_or_unreadable(*local))
        s.kind = SideKind::SnapshotFile;
    return s;
}

namespace {

// The patterns as a set: their order and repeats do not count.
std::vector<std::string> pattern_set(std::vector<std::string> globs) {
    std::sort(globs.begin(), globs.end());
    globs.erase(std::unique(globs.begin(), globs.end()), globs.end());
    return globs;
}

}  // namespace

host::Status check_snapshot_fits(const SnapshotHeader& h, const SideNeeds& needs,
                                 const std::string& shown) {
    const std::string what = "Cannot compare with " + shown;
    if (h.recursive && !needs.recursive)
        return Error{what, "it holds a whole tree, and this comparison lists one level"};
    if (!h.recursive && needs.recursive)
        return Error{what, "it holds one level, and this comparison lists the whole tree"};
    const auto taken = pattern_set(h.exclude), wanted = pattern_set(needs.exclude);
    if (!std::includes(wanted.begin(), wanted.end(), taken.begin(), taken.end())) {
        std::string missing;
        for (const auto& g : taken)
            if (!std::binary_search(wanted.begin(), wanted.end(), g))
                missing += (missing.empty() ? "" : " ") + ("--exclude " + shell_quote(g));
        return Error{what,
                     "it was taken with exclusions this comparison does not make; give "
                     "the comparison " +
                         missing};
    }
    if (needs.content && h.content.empty())
        return Error{what, "it holds no content hashes, and this comparison compares contents"};
    if (needs.content && h.content != host::k_snapshot_content)
        return Error{what, "its content hashes are " + h.content + ", and this comparison's are " +
                               host::k_snapshot_content};
    return {};
}

host::Result<std::vector<std::string>> split_command(const std::string& command) {
    std::vector<std::string> words;
    std::string w;
    bool in_word = false;
    char quote = 0;
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                w += c;
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else if (c == '\\' && i + 1 < command.size() && std::strchr("\"\\$`", command[i + 1]))
                w += command[++i];
            else
                w += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == '\\') {
            if (i + 1 < command.size()) w += command[++i];
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(std::move(w));
            w.clear();
            in_word = false;
        } else {
            w += c;
            in_word = true;
        }
    }
    if (quote) return Error{"Cannot use the ssh command " + command, "a quote is not closed"};
    if (in_word) words.push_back(std::move(w));
    if (words.empty()) return Error{"Cannot use the ssh command", "it is empty"};
    return words;
}

host::Result<std::vector<std::string>> ssh_words(const RemoteOptions& options) {
    auto words = split_command(options.ssh);
    if (!words || words->empty()) return words;
    // Only ssh itself: a program of the user's in its place takes its own
    // arguments.
    const std::string program = std::filesystem::path(words->front()).filename().string();
    if (program != "ssh") return words;
    auto sets = [&](std::string_view option) {
        for (std::size_t k = 1; k < words->size(); ++k)
            if (host::ascii_lower((*words)[k]).find(host::ascii_lower(option)) != std::string::npos)
                return true;
        return false;
    };
    std::vector<std::string> extra;
    // A server that accepts and never answers ends the connection's start;
    // one that goes silent later ends it after three unanswered checks.
    if (!sets("ConnectTimeout")) extra.insert(extra.end(), {"-o", "ConnectTimeout=10"});
    if (!sets("ServerAliveInterval")) extra.insert(extra.end(), {"-o", "ServerAliveInterval=10"});
    words->insert(words->begin() + 1, extra.begin(), extra.end());
    return words;
}

std::string shell_quote(const std::string& word) {
    std::string o = "'";
    for (char c : word) {
        if (c == '\'')
            o += "'\\''";
        else
            o += c;
    }
    return o + "'";
}

host::Result<std::vector<std::string>> remote_listing_command(const std::vector<std::string>& ssh,
                                                              const Side& side,
                                                              const RemoteOptions& options) {
    std::vector<std::string> argv = ssh;
    if (Status s = add_destination(argv, side); !s) return s.error();
    std::string command = "sh -c " + shell_quote(remote_script()) + " dircomp-listing " +
                          shell_quote(side.remote_path) + " " + shell_quote(options.remote_dircomp);
    for (const auto& a : options.snapshot_args) command += " " + shell_quote(a);
    // The exclusions find can leave out there exactly as they are left out
    // here, so that it does not enter what is not compared: a name's glob
    // of plain characters, '*' and '?' (LC_ALL=C: one byte each), with a
    // trailing '/' for directories only. The others are applied to what
    // comes back. Every glob is a quoted word of find's.
    const bool tree = std::find(options.snapshot_args.begin(), options.snapshot_args.end(),
                                "--recursive") != options.snapshot_args.end();
    std::string prune;
    for (const auto& a : options.snapshot_args) {
        if (!tree || !a.starts_with("--exclude=")) continue;
        std::string g = a.substr(std::strlen("--exclude="));
        const bool dir_only = g.ends_with('/');
        if (dir_only) g.pop_back();
        if (g.empty() || g.find_first_of("/[]\\") != std::string::npos ||
            g.find("**") != std::string::npos)
            continue;
        prune += " " + shell_quote((dir_only ? "--dir=" : "--name=") + g);
    }
    if (!prune.empty()) command += " --find" + prune;
    argv.push_back(std::move(command));
    return argv;
}

host::Status read_remote(const Side& side, const RemoteOptions& options, const SnapshotSink& sink,
                         const std::function<void(const std::string&)>& route) {
    const std::string shown = side.text;
    auto ssh = ssh_words(options);
    if (!ssh) return ssh.status();

    enum class Route { Unknown, Dircomp, Find } taken = Route::Unknown;
    std::string start;
    // Whether the snapshot says what it could not read there.
    bool troubled = false;
    SnapshotSink watched = sink;
    watched.header = [&](const SnapshotHeader& h) {
        troubled = !h.trouble.empty();
        return sink.header(h);
    };
    host::JsonLinesReader json(shown, watched);
    FindReader find(shown, side, watched);
    auto consume = [&](std::string_view chunk) -> Status {
        if (taken == Route::Unknown) {
            start.append(chunk);
            if (start[0] == '{') {
                taken = Route::Dircomp;
                if (route) route(shown + ": listed by dircomp on the other machine");
                return json.feed(start);
            }
            auto nl = start.find('\n');
            if (nl == std::string::npos) {
                if (start.size() < 256) return {};
                return Error{"Cannot list " + shown, "the other machine's answer is not a listing"};
            }
            const std::string marker = start.substr(0, nl);
            if (!marker.starts_with(k_find_marker) || (marker.size() > std::strlen(k_find_marker) &&
                                                       marker[std::strlen(k_find_marker)] != ' '))
                return Error{"Cannot list " + shown, "the other machine's answer is not a listing"};
            bool old = false, tree = false;
            std::string word, tool, top;
            for (std::size_t i = std::strlen(k_find_marker); i <= marker.size(); ++i) {
                if (i < marker.size() && marker[i] != ' ') {
                    word += marker[i];
                    continue;
                }
                if (word == "dircomp=old") old = true;
                if (word == "tree") tree = true;
                if (word.starts_with("top=")) top = word.substr(4);
                if (word.starts_with("hash=")) {
                    find.hashed_with(word == "hash=none" ? std::string() : word.substr(5));
                    tool = word == "hash=xxh128"   ? "; contents hashed there by xxhsum"
                           : word == "hash=sha256" ? "; contents hashed there by sha256sum"
                                                   : "";
                }
                word.clear();
            }
            taken = Route::Find;
            if (tree)
                find.whole_tree(
                    top, std::find(options.snapshot_args.begin(), options.snapshot_args.end(),
                                   "--one-file-system") != options.snapshot_args.end());
            if (route)
                route(shown +
                      (old ? ": listed by find on the other machine (its dircomp is too old for "
                             "this comparison)"
                           : ": listed by find on the other machine (no dircomp there)") +
                      tool);
            return find.feed(std::string_view(start).substr(nl + 1));
        }
        return taken == Route::Dircomp ? json.feed(chunk) : find.feed(chunk);
    };
    auto argv = remote_listing_command(ssh.value(), side, options);
    if (!argv) return argv.status();
    // The pipe is drained on a thread of its own while this one parses and
    // stores, so that the other machine and ssh never wait on the table.
    ChunkQueue queue;
    auto reading = std::async(std::launch::async, [&] {
        auto r = host::os::run_process(
            argv.value(),
            [&](std::string_view chunk) {
                return queue.push(chunk) ? Status() : Status(Error{"Cannot list " + shown, ""});
            },
            std::nullopt, {options.stop, options.idle_seconds});
        queue.close();
        return r;
    });
    Status consumed;
    while (auto chunk = queue.pop()) {
        consumed = consume(*chunk);
        if (!consumed) {
            queue.abandon();
            break;
        }
    }
    auto run = reading.get();
    if (run && run->stopped) return Error{"Cannot list " + shown, host::k_stopped};
    if (!consumed) return consumed;
    if (!run) return run.status();
    const host::os::ProcessEnd& f = run.value();
    if (f.idle) return Error{"Cannot list " + shown, silent_for(options.idle_seconds)};
    const std::string message = last_message(f.err);
    // dircomp there exits with 2 for a snapshot that holds trouble, which
    // the stream carries whole.
    if (f.status == 2 && taken == Route::Dircomp && troubled)
        if (Status s = json.finish(); s) return s;
    if (f.status != 0) {
        std::string why = message;
        if (why.empty())
            why = f.status < 0 ? "ssh was ended by a signal"
                               : "ssh exited with status " + std::to_string(f.status);
        if (taken != Route::Unknown) {
            std::uint64_t got = taken == Route::Dircomp ? json.entries() : 0;
            why = "the connection was lost" +
                  (taken == Route::Dircomp ? " after " + std::to_string(got) + " entries"
                                           : std::string()) +
                  ": " + why;
        }
        return Error{"Cannot list " + shown, why};
    }
    if (taken == Route::Unknown)
        return Error{"Cannot list " + shown,
                     message.empty() ? "the other machine sent no listing" : message};
    return taken == Route::Dircomp ? json.finish() : find.finish();
}

std::optional<host::ContentAlgorithm> content_algorithm(const std::string& name) {
    if (name == host::k_snapshot_content) return host::ContentAlgorithm::Xxh128;
    if (name == "sha256") return host::ContentAlgorithm::Sha256;
    if (name == "sha1") return host::ContentAlgorithm::Sha1;
    if (name == "md5") return host::ContentAlgorithm::Md5;
    return std::nullopt;
}

namespace {

bool hex_digits(std::string_view s, std::size_t n) {
    return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

host::Result<host::ContentResult> hash_remotely(const Side& side, const RemoteOptions& options,
                                                host::ContentAlgorithm algorithm,
                                                const std::vector<std::string>& names) {
    const std::string what = "Cannot compare contents with " + side.text;
    host::ContentResult out;
    if (names.empty()) return out;
    auto ssh = ssh_words(options);
    if (!ssh) return ssh.status();
    std::vector<std::string> argv = ssh.value();
    if (Status s = add_destination(argv, side); !s) return s.error();
    const bool sha256 = algorithm == host::ContentAlgorithm::Sha256;
    argv.push_back("sh -c " + shell_quote(k_hash_script) + " dircomp-hash " +
                   shell_quote(side.remote_path) + " " + (sha256 ? "sha256" : "xxh128"));
    std::string input;
    for (const auto& n : names) {
        input += "./";
        input += n;
        input += '\0';
    }
    out.texts.reserve(names.size());
    out.failures.reserve(names.size());
    std::string record;
    auto answer = [&]() -> Status {
        if (out.texts.size() == names.size())
            return Error{what, "the other machine answered for more files than were asked"};
        const char tag = record.empty() ? 0 : record[0];
        const std::string_view rest = std::string_view(record).substr(record.empty() ? 0 : 1);
        std::string text, failure;
        switch (tag) {
            case 'h':
                if (hex_digits(rest, sha256 ? 64 : 32))
                    text = rest;
                else
                    failure = "the other machine gave no hash for it";
                break;
            case 'l':
                text = "link " + host::digest_text(algorithm, rest.data(), rest.size());
                break;
            case 'd':
                text = "directory";
                break;
            case 'p':
                text = "fifo";
                break;
            case 's':
                text = "socket";
                break;
            case 'c':
                text = "character device";
                break;
            case 'b':
                text = "block device";
                break;
            case '!':
                failure = "it could not be read on the other machine";
                break;
            default:
                return Error{what, "the other machine's answer is not a list of hashes"};
        }
        out.texts.push_back(std::move(text));
        out.failures.push_back(std::move(failure));
        return {};
    };
    auto consume = [&](std::string_view chunk) -> Status {
        while (!chunk.empty()) {
            const auto end = chunk.find('\0');
            record.append(chunk.substr(0, end));
            if (end == std::string_view::npos) break;
            if (Status s = answer(); !s) return s;
            record.clear();
            chunk.remove_prefix(end + 1);
        }
        return {};
    };
    auto run = host::os::run_process(argv, consume, input, {options.stop, 0});
    if (!run) return run.status();
    const host::os::ProcessEnd& f = run.value();
    if (f.stopped) return Error{what, host::k_stopped};
    if (!f.consumed) return f.consumed.error();
    if (f.status != 0 || out.texts.size() != names.size() || !record.empty()) {
        std::string why = last_message(f.err);
        if (why.empty())
            why = f.status < 0   ? "ssh was ended by a signal"
                  : f.status > 0 ? "ssh exited with status " + std::to_string(f.status)
                                 : "the answer ended early";
        return Error{what, "the hashing there ended after " + std::to_string(out.texts.size()) +
                               " of " + std::to_string(names.size()) + " files: " + why};
    }
    return out;
}

bool remote_directory_reachable(const Side& side, const RemoteOptions& options, std::string& why) {
    auto ssh = ssh_words(options);
    if (!ssh) {
        why = ssh.error().text();
        return false;
    }
    std::vector<std::string> argv = ssh.value();
    argv.insert(argv.end(), options.check_options.begin(), options.check_options.end());
    if (Status s = add_destination(argv, side); !s) {
        why = s.error().text();
        return false;
    }
    argv.push_back("sh -c " + shell_quote(k_check_script) + " dircomp-check " +
                   shell_quote(side.remote_path));
    auto run = host::os::run_process(argv, [](std::string_view) { return Status(); }, std::nullopt,
                                     {options.stop, options.idle_seconds});
    if (!run) {
        why = run.error().text();
        return false;
    }
    const host::os::ProcessEnd& f = run.value();
    if (f.stopped) {
        why = host::k_stopped;
        return false;
    }
    if (f.idle) {
        why = silent_for(options.idle_seconds);
        return false;
    }
    if (f.status == 0) return true;
    why = last_message(f.err);
    if (why.empty()) why = "ssh exited with status " + std::to_string(f.status);
    return false;
}

namespace {

// Whether the walk would have left the entry out: it or a directory above it
// is excluded.
bool walk_excludes(const host::Exclusions& x, std::string_view name, bool is_dir) {
    for (auto slash = name.find('/'); slash != std::string_view::npos;
         slash = name.find('/', slash + 1))
        if (x.excludes(name.substr(0, slash), true)) return true;
    return x.excludes(name, is_dir);
}

}  // namespace

host::Result<host::TableBuilder> build_side_table(
    host::Env& env, const Side& side, const std::filesystem::path& table,
    const RemoteOptions& options, const SideNeeds& needs,
    const std::function<void(const std::string&)>& say, SideContent* content) {
    auto b =
        host::TableBuilder::create(table, host::listing_layout(needs.match), std::string("Name"));
    if (!b) return b.status();
    host::TableBuilder builder = std::move(b.value());
    // Kept in memory too, as a local listing is, for the queries that follow.
    builder.keep_in_memory();
    SideWriter writer(builder, needs.match);
    std::uint64_t count = 0;
    // A snapshot taken with fewer exclusions than the comparison's loses
    // here what the walk would have left out.
    std::optional<host::Exclusions> filter;
    auto fits = [&](const SnapshotHeader& h, const SideNeeds& n) -> Status {
        if (Status s = check_snapshot_fits(h, n, side.text); !s) return s;
        if (pattern_set(h.exclude) != pattern_set(n.exclude)) {
            filter.emplace();
            for (const auto& g : n.exclude)
                if (Status s = filter->add(g); !s) return s;
        }
        if (content)
            for (const host::Trouble& t : h.trouble)
                if (!filter || t.name.empty() || !walk_excludes(*filter, t.name, true))
                    content->trouble.push_back(t);
        return {};
    };
    SnapshotSink sink;
    sink.header = [&](const SnapshotHeader& h) -> Status {
        // The listing by find holds no hashes: its machine hashes the
        // candidates later, if it has a tool to.
        if (side.kind == SideKind::Remote && h.producer == "find" && needs.content) {
            SideNeeds rest = needs;
            rest.content = false;
            if (Status s = fits(h, rest); !s) return s;
            if (!content_algorithm(h.content))
                return Error{"Cannot compare contents with " + side.text,
                             "the other machine has no dircomp, and neither xxhsum nor sha256sum"};
            if (content) content->remote_algorithm = h.content;
            return {};
        }
        // rclone gives hashes of the type the run chose for both sides.
        if (side.kind == SideKind::Rclone) {
            SideNeeds rest = needs;
            rest.content = false;
            return fits(h, rest);
        }
        return fits(h, needs);
    };
    sink.entry = [&](const SnapshotEntry& e) -> Status {
        ++count;
        if (env.listing_progress && count % 4096 == 0) env.listing_progress(count);
        if (filter && walk_excludes(*filter, e.name, e.known && e.attributes.starts_with('d')))
            return {};
        if (content && needs.content && !e.hash.empty()) content->stored.emplace(e.name, e.hash);
        return writer.add(e);
    };
    Status s;
    switch (side.kind) {
        case SideKind::SnapshotFile: {
            auto file = env.paths.resolve(side.text);
            if (!file) return Error{"Cannot open " + side.text, "its drive is not mapped"};
            s = host::read_snapshot_file(*file, side.text, sink);
            break;
        }
        case SideKind::StandardInput:
            s = host::read_snapshot_stream(stdin, "standard input", env.paths.work_dir(), sink);
            break;
        case SideKind::Remote:
            s = read_remote(side, options, sink, say);
            break;
        case SideKind::Rclone:
            s = read_rclone(side, options, needs.recursive,
                            needs.content ? options.rclone_hash : std::string(), sink);
            break;
        case SideKind::Directory:
            return Error{"Cannot read " + side.text + " as a snapshot", "it is a directory"};
    }
    if (env.listing_progress) env.listing_progress(0);
    if (s) s = writer.flush();
    if (!s) {
        // A duplicate name shows as a failed insert: the snapshot is damaged.
        if (s.error().code != 0) return Error{side.text + ": not a usable snapshot", s.error().why};
        return s.error();
    }
    return builder;
}

}  // namespace dircomp
