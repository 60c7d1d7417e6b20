// Snapshots in their two forms.
#include "snapshot.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <variant>

#include "content_hash.h"
#include "exclusions.h"
#include "field_text.h"
#include "filesystem.h"
#include "os.h"
#include "replace_file.h"
#include "sqlite_db.h"
#include "trouble.h"
#include "work_pool.h"

namespace host {

namespace {

// Takes a directory's entries into a snapshot and reads one back, as an SQLite database or as
// lines of JSON. take_snapshot() lists or walks the directory and passes entries through an
// EntryQueue to a SnapshotWriter, which must get begin(), then add() for each entry, then
// finish(). Reading looks at the first 16 bytes to pick the form, then gives the header and the
// entries in name order to a SnapshotSink. Both forms carry an entry count that is compared at the
// end, so the entries count as whole only once the read has returned ok.
const char k_sqlite_magic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
// The SQLite file's application id: "DCSN".
constexpr std::int64_t k_application_id = 0x4443534e;

// ---- JSON: what the snapshot's objects need and nothing more ----

void put_utf8(std::string& o, std::uint32_t cp) {
    // Each branch puts the high bits in the lead byte and six bits in each byte after it: 0x20AC
    // takes three, 0xE2 0x82 0xAC. The callers pass neither surrogates nor values above 0x10FFFF.
    if (cp < 0x80) {
        o += static_cast<char>(cp);
    } else if (cp < 0x800) {
        o += static_cast<char>(0xC0 | (cp >> 6));
        o += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        o += static_cast<char>(0xE0 | (cp >> 12));
        o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        o += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        o += static_cast<char>(0xF0 | (cp >> 18));
        o += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        o += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

struct Null {};
struct Number {
    std::string text;  // as written: the integers are read from it exactly
};
using Strings = std::vector<std::string>;
using JValue = std::variant<Null, bool, Number, std::string, Strings>;
using JObject = std::map<std::string, JValue, std::less<>>;

// A place in one line of JSON text, and the steps both readers below take.
struct JsonCursor {
    // A carriage return counts as space, so lines ending in CR LF read too; a line feed does not,
    // since JsonLinesReader has already cut the text there.
    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // Nothing is consumed unless the whole word matches, so callers can try one word after
    // another. Near the end substr() gives a shorter piece, which then simply does not match.
    bool literal(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    std::string_view s_;
    size_t i_ = 0;
};

// One JSON object on one line; arrays may hold strings only. Returns the
// reason when the text is not such an object.
class ObjectParser : JsonCursor {
  public:
    explicit ObjectParser(std::string_view s) { s_ = s; }

    // One string, or one value, starting at `at`; `at` moves past it.
    bool string_at(size_t& at, std::string& out) {
        i_ = at;
        out.clear();
        bool ok = string(out);
        at = i_;
        return ok;
    }
    bool value_at(size_t& at, JValue& v) {
        i_ = at;
        bool ok = value(v);
        at = i_;
        return ok;
    }

    // An empty optional means failure, and why then holds the reason. A key given twice keeps its
    // later value, and an unknown key stays in the map, where header_from() does not look for it.
    std::optional<JObject> parse(std::string& why) {
        JObject o;
        ws();
        if (!eat('{')) return fail(why, "not a JSON object");
        ws();
        if (eat('}')) return end(o, why);
        for (;;) {
            ws();
            std::string key;
            if (!string(key)) return fail(why, "a key is not a string");
            ws();
            if (!eat(':')) return fail(why, "':' missing");
            ws();
            JValue v;
            if (!value(v)) return fail(why, "a value cannot be read");
            o[key] = std::move(v);
            ws();
            if (eat(',')) continue;
            if (eat('}')) return end(o, why);
            return fail(why, "',' or '}' missing");
        }
    }

  private:
    std::optional<JObject> fail(std::string& why, const char* w) {
        why = w;
        return std::nullopt;
    }
    std::optional<JObject> end(JObject& o, std::string& why) {
        ws();
        if (i_ != s_.size()) return fail(why, "text after the object");
        return std::move(o);
    }
    bool hex4(std::uint32_t& v) {
        // The length is tested once for all four digits, so the reads below cannot pass the end.
        // Each digit shifts the value by four bits: 00e9 gives 0, 0, 0xE, 0xE9.
        if (i_ + 4 > s_.size()) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    bool string(std::string& out) {
        if (!eat('"')) return false;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return true;
            // JSON wants control characters escaped, so a raw one is an error. The cast matters
            // because char may be signed, and bytes from 0x80 up would then look negative and be
            // refused.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) return false;
            char e = s_[i_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t cp;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC80 && cp <= 0xDCFF) {
                        out += static_cast<char>(cp - 0xDC00);  // a byte that is not UTF-8
                    } else if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t lo;
                        if (!literal("\\u") || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF)
                            return false;
                        put_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return false;
                    } else {
                        put_utf8(out, cp);
                    }
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    bool value(JValue& v) {
        if (i_ >= s_.size()) return false;
        char c = s_[i_];
        if (c == '"') {
            std::string s;
            if (!string(s)) return false;
            v = std::move(s);
            return true;
        }
        if (c == '[') {
            ++i_;
            Strings a;
            ws();
            if (eat(']')) {
                v = std::move(a);
                return true;
            }
            for (;;) {
                ws();
                std::string s;
                if (!string(s)) return false;
                a.push_back(std::move(s));
                ws();
                if (eat(',')) continue;
                if (eat(']')) break;
                return false;
            }
            v = std::move(a);
            return true;
        }
        if (literal("null")) {
            v = Null{};
            return true;
        }
        if (literal("true")) {
            v = true;
            return true;
        }
        if (literal("false")) {
            v = false;
            return true;
        }
        // Gathers a run of number characters without checking its shape, so 1-2 passes here as a
        // Number. integer() does the strict reading when a field is wanted.
        size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '.' ||
                                  s_[i_] == 'e' || s_[i_] == 'E' || s_[i_] == '+' || s_[i_] == '-'))
            ++i_;
        if (i_ == start) return false;
        v = Number{std::string(s_.substr(start, i_ - start))};
        return true;
    }
};

// An entry line, read in place: the snapshot holds one per entry, so this
// path makes no map and no value it does not keep. Keys it does not know are
// skipped. Returns the reason when the line is not an entry object.
class EntryScanner : JsonCursor {
  public:
    // `end` is set when the line is the closing object, with its count.
    bool scan(std::string_view s, SnapshotEntry& e, bool& end, std::uint64_t& count,
              std::string& why) {
        // One entry object serves line after line, so each field is reset first; otherwise a key
        // missing from this line would keep the value of the line before. Clearing a string
        // usually keeps its memory for the next name.
        s_ = s;
        i_ = 0;
        end = false;
        e.name.clear();
        e.known = false;
        e.size = 0;
        e.attributes.clear();
        e.timed = false;
        e.mtime_ns = 0;
        e.hash.clear();
        bool has_name = false, has_count = false;
        ws();
        if (!eat('{')) return fail(why, "not a JSON object");
        ws();
        if (eat('}')) return fail(why, "an entry has no name");
        for (;;) {
            ws();
            std::string_view key;
            if (!plain_key(key)) return fail(why, "a key is not a string");
            ws();
            if (!eat(':')) return fail(why, "':' missing");
            ws();
            // Known keys are compared on a view into the line, and their values go straight into
            // e. A null size, attributes, time or hash is the same as leaving the key out.
            if (key == "name") {
                if (!text(e.name)) return fail(why, "an entry's name is not a string");
                has_name = true;
            } else if (key == "size") {
                if (!null()) {
                    if (!whole(e.size)) return fail(why, "an entry's size is not a whole number");
                    e.known = true;
                }
            } else if (key == "attributes") {
                if (!null() && !text(e.attributes))
                    return fail(why, "an entry's attributes are not a string");
            } else if (key == "mtime_ns") {
                if (!null()) {
                    if (!whole(e.mtime_ns))
                        return fail(why, "an entry's time is not a whole number");
                    e.timed = true;
                }
            } else if (key == "hash") {
                if (!null() && !text(e.hash)) return fail(why, "an entry's hash is not a string");
            } else if (key == "end") {
                // The key alone marks the closing object; its value is read past and not looked
                // at.
                end = true;
                if (!skip()) return fail(why, "a value cannot be read");
            } else if (key == "entries") {
                if (!whole(count)) return fail(why, "the closing object has no entry count");
                has_count = true;
            } else if (!skip()) {
                return fail(why, "a value cannot be read");
            }
            ws();
            if (eat(',')) continue;
            if (eat('}')) break;
            return fail(why, "',' or '}' missing");
        }
        ws();
        if (i_ != s_.size()) return fail(why, "text after the object");
        // A closing object needs its count but no name, so it is settled before the entry checks.
        // count is left alone when the key is absent, which is why has_count is kept.
        if (end) {
            if (!has_count) return fail(why, "the closing object has no entry count");
            return true;
        }
        if (!has_name || e.name.empty()) return fail(why, "an entry has no name");
        // Attributes mean something only beside a size, so an entry without one loses them, as it
        // does in both writers.
        if (!e.known) e.attributes.clear();
        return true;
    }

  private:
    bool fail(std::string& why, const char* w) {
        why = w;
        return false;
    }
    bool null() { return literal("null"); }
    // Gives a view into the line, with no copy. A key holding a backslash is refused even where
    // JSON allows it, since the view could not show it unescaped.
    bool plain_key(std::string_view& key) {
        if (!eat('"')) return false;
        size_t start = i_;
        while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\') ++i_;
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        key = s_.substr(start, i_ - start);
        ++i_;
        return true;
    }
    // A string value; one with escapes goes through the full parser.
    bool text(std::string& out) {
        // i_ moves only when the fast path succeeds. A backslash or control character stops the
        // scan with the place still on the opening quote, so full_string() reads the value again
        // from its start.
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        size_t start = i_ + 1, j = start;
        while (j < s_.size() && s_[j] != '"' && s_[j] != '\\' &&
               static_cast<unsigned char>(s_[j]) >= 0x20)
            ++j;
        if (j < s_.size() && s_[j] == '"') {
            out.assign(s_.substr(start, j - start));
            i_ = j + 1;
            return true;
        }
        return full_string(out);
    }
    bool full_string(std::string& out);
    template <class T>
    bool whole(T& v) {
        // Digits are gathered first, then from_chars must use all of them. An overflow fails, and
        // so does a minus sign for an unsigned target. For 1.5 the value read is 1, and the caller
        // then refuses the line because the point is neither comma nor brace.
        size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        auto r = std::from_chars(s_.data() + start, s_.data() + i_, v);
        return r.ec == std::errc() && r.ptr == s_.data() + i_ && i_ > start;
    }
    bool skip();
};

bool EntryScanner::full_string(std::string& out) { return ObjectParser(s_).string_at(i_, out); }

// Parses the value and drops it, which lets a line carry keys this reader does not know, as long
// as they hold a value that ObjectParser accepts; a nested object is not one.
bool EntryScanner::skip() {
    JValue v;
    return ObjectParser(s_).value_at(i_, v);
}

// Absent, not a number, out of range for T, or with anything after the digits all give an empty
// optional: 12 reads, 12.0 and 1e3 do not.
template <class T>
std::optional<T> integer(const JValue* v) {
    if (!v) return std::nullopt;
    const auto* n = std::get_if<Number>(v);
    if (!n) return std::nullopt;
    T out{};
    auto r = std::from_chars(n->text.data(), n->text.data() + n->text.size(), out);
    if (r.ec != std::errc() || r.ptr != n->text.data() + n->text.size()) return std::nullopt;
    return out;
}

const JValue* member(const JObject& o, std::string_view key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

const std::string* text(const JValue* v) { return v ? std::get_if<std::string>(v) : nullptr; }

// ---- the header, common to both forms ----

std::string header_json(const SnapshotHeader& h, std::uint64_t entries, bool with_count) {
    // The key snapshot comes first because looks_like_snapshot() tests for exactly this beginning.
    // The count goes in only on request: the JSON Lines form writes its header before the entries
    // are counted and puts the count in its closing object.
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
    o += h.content.empty() ? std::string("null") : json_string(h.content);
    if (with_count) o += ",\"entries\":" + std::to_string(entries);
    return o + "}";
}

// Reads the header object; `why` says what is wrong with it.
std::optional<SnapshotHeader> header_from(const JObject& o, std::string& why) {
    // Kind, version, path and time are required. The other fields are optional, and one of the
    // wrong type is passed over and keeps its default.
    const std::string* kind = text(member(o, "snapshot"));
    if (!kind || *kind != "dircomp") {
        why = "it does not start with a snapshot header";
        return std::nullopt;
    }
    SnapshotHeader h;
    auto version = integer<int>(member(o, "version"));
    if (!version || *version < 1) {
        why = "its header has no valid version";
        return std::nullopt;
    }
    h.version = *version;
    // The version is judged before the path and time, so a newer format gets the advice to upgrade
    // and not a complaint about a field that it may have changed.
    if (h.version > k_snapshot_version) {
        why = "it is of format version " + std::to_string(h.version) +
              ", newer than this dircomp reads (" + std::to_string(k_snapshot_version) +
              "); use a newer dircomp";
        return std::nullopt;
    }
    const std::string* path = text(member(o, "path"));
    auto taken = integer<std::int64_t>(member(o, "taken_ns"));
    if (!path || !taken) {
        why = "its header lacks the path or the time it was taken";
        return std::nullopt;
    }
    h.path = *path;
    h.taken_ns = *taken;
    if (const auto* s = text(member(o, "host"))) h.host = *s;
    if (const auto* s = text(member(o, "producer"))) h.producer = *s;
    if (const auto* r = member(o, "recursive"); r && std::holds_alternative<bool>(*r))
        h.recursive = std::get<bool>(*r);
    if (const auto* e = member(o, "exclude"); e && std::holds_alternative<Strings>(*e))
        h.exclude = std::get<Strings>(*e);
    if (const auto* c = text(member(o, "content"))) h.content = *c;
    return h;
}

// ---- the SQLite form ----

class SqliteWriter : public SnapshotWriter {
  public:
    explicit SqliteWriter(const std::filesystem::path& file) : out_(file) {}

    // Must succeed before begin() is called: it opens the database under the temporary name, makes
    // the tables and prepares the insert that add() repeats.
    Status open() {
        if (!out_.ready()) return out_.ready();
        auto db = sql::Db::open(out_.temp(), sql::Db::Mode::Create);
        if (!db) return db.status();
        db_ = std::move(db.value());
        Status s = db_.exec(
            "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
            "PRAGMA application_id=" +
            std::to_string(k_application_id) +
            "; PRAGMA user_version=" + std::to_string(k_snapshot_version_plain));
        // One transaction takes in all the inserts, which is far faster than one for each. The
        // primary key refuses a name given twice.
        if (s)
            s = db_.exec(
                "CREATE TABLE snapshot (key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
                "CREATE TABLE entries (Name VARCHAR(255) PRIMARY KEY, Size DOUBLE,"
                " Attributes VARCHAR(10), Date VARCHAR(10), Time VARCHAR(10),"
                " Mtime_ns INTEGER, Hash TEXT) WITHOUT ROWID;"
                "BEGIN");
        if (!s) return s;
        auto ins = db_.prepare("INSERT INTO entries VALUES (?,?,?,?,?,?,?)");
        if (!ins) return ins.status();
        insert_ = std::move(ins.value());
        return {};
    }

    Status begin(const SnapshotHeader& h) override {
        header_ = h;
        if (h.version == k_snapshot_version_plain) return {};
        return db_.exec("PRAGMA user_version=" + std::to_string(h.version));
    }

    Status add(const SnapshotEntry& e) override {
        // Each column is bound on every row, with null where nothing is known, because SQLite
        // keeps bindings through a reset and the row before would show through.
        Status s = insert_.bind_text(1, e.name);
        if (s)
            s = e.known ? insert_.bind_double(2, static_cast<double>(e.size))
                        : insert_.bind_null(2);
        if (s)
            s = e.known && !e.attributes.empty() ? insert_.bind_text(3, e.attributes)
                                                 : insert_.bind_null(3);
        if (s && e.timed) {
            char date[10], time[8];
            // Rounds down to whole seconds, also before 1970 where plain division would round
            // toward zero: -1 ns gives -((1 + 999999999) / 1000000000) = -1, not 0.
            std::int64_t secs = e.mtime_ns >= 0 ? e.mtime_ns / 1000000000
                                                : -((-e.mtime_ns + 999999999) / 1000000000);
            clock_.format(secs, date, time);
            s = insert_.bind_text(4, std::string_view(date, 10));
            if (s) s = insert_.bind_text(5, std::string_view(time, 8));
            if (s) s = insert_.bind_int(6, e.mtime_ns);
        } else if (s) {
            s = insert_.bind_null(4);
            if (s) s = insert_.bind_null(5);
            if (s) s = insert_.bind_null(6);
        }
        if (s) s = e.hash.empty() ? insert_.bind_null(7) : insert_.bind_text(7, e.hash);
        if (s) s = insert_.run();
        if (s) s = insert_.reset();
        if (s) ++count_;
        return s;
    }

    // The snapshot rows are written last, when count_ is final. Afterwards the statements are
    // dropped, the transaction is committed and the database closed, and only then is the file
    // renamed into place.
    Status finish() override {
        auto put = db_.prepare("INSERT INTO snapshot VALUES (?, ?)");
        if (!put) return put.status();
        auto row = [&](const char* key, auto value) -> Status {
            Status s = put->bind_text(1, key);
            if constexpr (std::is_same_v<decltype(value), std::int64_t>) {
                if (s) s = put->bind_int(2, value);
            } else {
                if (s) s = put->bind_text(2, value);
            }
            if (s) s = put->run();
            if (s) s = put->reset();
            return s;
        };
        Status s = row("header", header_json(header_, count_, true));
        if (s) s = row("version", std::int64_t{header_.version});
        if (s) s = row("entries", static_cast<std::int64_t>(count_));
        // Statements go before the connection, because SQLite does not fully close one that still
        // has them. They are let go on failure too, and the temporary file is then removed when
        // out_ is destroyed.
        insert_ = {};
        put.value() = {};
        if (s) s = db_.exec("COMMIT");
        db_ = {};
        if (!s) return s;
        return out_.commit();
    }

  private:
    // Members are destroyed from the last to the first, so the statement goes, then the database,
    // and then out_ removes a temporary file that was not committed.
    FileReplacement out_;
    sql::Db db_;
    sql::Stmt insert_;
    SnapshotHeader header_;
    std::uint64_t count_ = 0;
    os::LocalTimeFormatter clock_;
};

Status read_sqlite(const std::filesystem::path& file, const std::string& shown,
                   const SnapshotSink& sink) {
    auto damaged = [&](const std::string& why) {
        return Error{shown + ": not a usable snapshot", why};
    };
    auto broken = [&](const std::string& why) {
        return damaged("the file is damaged or cut short (" + why + ")");
    };
    auto db = sql::Db::open(file, sql::Db::Mode::ReadOnly);
    if (!db) return broken(db.error().why);
    // The file's own structure is checked first, so a database found damaged is refused before the
    // sink gets anything. A sound file gives the single row ok.
    auto check = db->prepare("PRAGMA quick_check");
    if (!check) return broken(check.error().why);
    auto step = check->step();
    if (!step || !step.value() || check->column_text(0) != "ok")
        return damaged("the file is damaged or cut short");
    check.value() = {};
    auto q = db->prepare("SELECT key, value FROM snapshot");
    if (!q) return damaged("it holds no snapshot header");
    std::string header_text;
    std::optional<std::int64_t> count;
    for (;;) {
        auto r = q->step();
        if (!r) return broken(r.error().why);
        if (!r.value()) break;
        std::string key = q->column_text(0);
        if (key == "header") header_text = q->column_text(1);
        if (key == "entries") count = q->column_int(1);
    }
    q.value() = {};
    std::string why;
    auto o = ObjectParser(header_text).parse(why);
    if (!o) return damaged("its header cannot be read: " + why);
    auto h = header_from(*o, why);
    if (!h) return damaged(why);
    if (!count) return damaged("its header lacks the entry count");
    // The sink may stop the reading with an error, which goes back unchanged;
    // read_snapshot_header() relies on this.
    if (Status s = sink.header(*h); !s) return s;
    // The order is asked for because SQL promises none without it, and the sink gets entries by
    // name in both forms. SQLite compares text byte by byte by default, as entry_line() does.
    auto rows =
        db->prepare("SELECT Name, Size, Attributes, Mtime_ns, Hash FROM entries ORDER BY Name");
    if (!rows) return broken(rows.error().why);
    std::int64_t n = 0;
    SnapshotEntry e;
    for (;;) {
        auto r = rows->step();
        if (!r) return broken(r.error().why);
        if (!r.value()) break;
        ++n;
        e.name = rows->column_text(0);
        e.known = !rows->column_is_null(1);
        e.size = e.known ? static_cast<std::uint64_t>(rows->column_double(1)) : 0;
        e.attributes = rows->column_is_null(2) ? "" : rows->column_text(2);
        e.timed = !rows->column_is_null(3);
        e.mtime_ns = e.timed ? rows->column_int(3) : 0;
        e.hash = rows->column_is_null(4) ? "" : rows->column_text(4);
        if (Status s = sink.entry(e); !s) return s;
    }
    // The sink has had the entries by now, so it must not treat them as complete until ok comes
    // back.
    if (n != *count)
        return damaged("it holds " + std::to_string(n) + " entries where its header says " +
                       std::to_string(*count));
    return {};
}

// ---- the JSON Lines form ----

bool write_all(std::FILE* out, std::string_view s) {
    return std::fwrite(s.data(), 1, s.size(), out) == s.size();
}

class JsonLinesWriter : public SnapshotWriter {
  public:
    explicit JsonLinesWriter(std::FILE* out) : out_(out) {}

    Status begin(const SnapshotHeader& h) override {
        buf_ = header_json(h, 0, false) + "\n";
        return flush(false);
    }
    Status add(const SnapshotEntry& e) override {
        buf_ += "{\"name\":" + json_string(e.name);
        if (e.known) {
            buf_ += ",\"size\":" + std::to_string(e.size);
            buf_ += ",\"attributes\":" + json_string(e.attributes);
        } else {
            buf_ += ",\"size\":null,\"attributes\":null";
        }
        buf_ += ",\"mtime_ns\":" + (e.timed ? std::to_string(e.mtime_ns) : std::string("null"));
        if (!e.hash.empty()) buf_ += ",\"hash\":" + json_string(e.hash);
        buf_ += "}\n";
        ++count_;
        return flush(false);
    }
    // Without this call the buffered lines never reach the stream, and a reader reports a snapshot
    // cut short.
    Status finish() override {
        buf_ += "{\"end\":true,\"entries\":" + std::to_string(count_) + "}\n";
        return flush(true);
    }

  private:
    Status flush(bool all) {
        // Small lines are gathered to 64 KiB so that each entry does not cost a write. The last
        // call writes whatever is left and flushes the stream too, since a full disk may show only
        // then.
        if (!all && buf_.size() < (1 << 16)) return {};
        if (!write_all(out_, buf_) || (all && std::fflush(out_) != 0))
            return Error{"Cannot write the snapshot", std::strerror(errno)};
        buf_.clear();
        return {};
    }

    std::FILE* out_;
    std::string buf_;
    std::uint64_t count_ = 0;
};

bool starts_with_sqlite(std::string_view first) {
    // memcmp with the size of the array takes in the zero byte that ends the magic, and a shorter
    // beginning is refused before it is read.
    return first.size() >= sizeof k_sqlite_magic &&
           std::memcmp(first.data(), k_sqlite_magic, sizeof k_sqlite_magic) == 0;
}

Status read_stream_into(std::FILE* in, const std::function<Status(std::string_view)>& f,
                        const std::string& shown) {
    char buf[1 << 16];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, in);
        // Bytes that came are handed on before the end or an error is looked at. fread gives less
        // than it was asked for only at one of these two, and ferror() tells which.
        if (n > 0)
            if (Status s = f(std::string_view(buf, n)); !s) return s;
        if (n < sizeof buf) {
            if (std::ferror(in)) return Error{"Cannot read " + shown, std::strerror(errno)};
            return {};
        }
    }
}

// The first bytes of a stream, as many as tell the two forms apart.
std::string first_bytes(std::FILE* in) {
    char buf[sizeof k_sqlite_magic];
    // These bytes are gone from the stream afterwards, so whoever reads on must be given them
    // first. A short stream gives fewer, perhaps none.
    size_t n = std::fread(buf, 1, sizeof buf, in);
    return std::string(buf, n);
}

}  // namespace

Error JsonLinesReader::damaged(const std::string& why) const {
    return Error{shown_ + ": not a usable snapshot",
                 why + " (line " + std::to_string(line_no_) + ")"};
}

// Cuts the stream into lines wherever the chunks happen to break. When ab comes first and then c,
// a line feed and d, the first call keeps ab; the second appends c, reads abc as a line and keeps
// d.
Status JsonLinesReader::feed(std::string_view chunk) {
    size_t start = 0;
    for (size_t i = 0; i < chunk.size(); ++i) {
        const void* nl = std::memchr(chunk.data() + i, '\n', chunk.size() - i);
        if (!nl) break;
        i = static_cast<size_t>(static_cast<const char*>(nl) - chunk.data());
        Status s;
        if (pending_.empty()) {
            s = line(chunk.substr(start, i - start));
        } else {
            pending_.append(chunk.substr(start, i - start));
            s = line(pending_);
            pending_.clear();
        }
        if (!s) return s;
        start = i + 1;
    }
    pending_.append(chunk.substr(start));
    return {};
}

Status JsonLinesReader::line(std::string_view t) {
    ++line_no_;
    // After the closing object nothing may follow, not even an empty line; before it, header_
    // decides between the one header and the entries.
    if (closed_) return damaged("text after the closing object");
    if (header_) return entry_line(t);
    std::string why;
    auto o = ObjectParser(t).parse(why);
    if (!o) return damaged(why);
    auto h = header_from(*o, why);
    if (!h) return damaged(why);
    header_ = true;
    return sink_.header(*h);
}

Status JsonLinesReader::entry_line(std::string_view t) {
    std::string why;
    bool end = false;
    std::uint64_t n = 0;
    if (!EntryScanner().scan(t, entry_, end, n, why)) return damaged(why);
    if (end) {
        // A line lost from the middle shows here, even though the stream ends properly.
        if (n != entries_)
            return damaged("the closing object counts " + std::to_string(n) +
                           " entries where the stream holds " + std::to_string(entries_));
        closed_ = true;
        return {};
    }
    // The test is strict, so a repeated name is refused as well as one out of order. The first
    // entry has nothing to be compared with.
    if (entries_ > 0 && !(last_name_ < entry_.name))
        return damaged("the entries are not in name order");
    ++entries_;
    last_name_ = entry_.name;
    return sink_.entry(entry_);
}

Status JsonLinesReader::finish() {
    // feed() leaves a last line without its line feed in pending_, and it is read here before the
    // closing object is asked for.
    if (!pending_.empty()) {
        std::string rest = std::move(pending_);
        pending_.clear();
        // The last line may lack its newline; a last line that does not read
        // is where the stream was cut.
        if (Status s = line(rest); !s)
            return Error{shown_ + ": not a usable snapshot",
                         "it is cut short after " + std::to_string(entries_) +
                             " entries (in line " + std::to_string(line_no_) + ")"};
    }
    if (!header_) return Error{shown_ + ": not a usable snapshot", "it is empty"};
    if (!closed_)
        return Error{
            shown_ + ": not a usable snapshot",
            "it is cut short after " + std::to_string(entries_) + " entries (no closing object)"};
    return {};
}

Result<std::unique_ptr<SnapshotWriter>> sqlite_snapshot_writer(const std::filesystem::path& file) {
    // What a snapshot to the same file left when it was killed goes first:
    // its temporary files, and only those no live snapshot is writing.
    os::remove_stale_temps(file.parent_path(), file.filename().string());
    auto w = std::make_unique<SqliteWriter>(file);
    if (Status s = w->open(); !s)
        return Error{"Cannot write the snapshot " + file.string(), s.error().why};
    return std::unique_ptr<SnapshotWriter>(std::move(w));
}

// The stream stays the caller's: it must outlive the writer, which flushes it but does not close
// it.
std::unique_ptr<SnapshotWriter> json_lines_snapshot_writer(std::FILE* out) {
    return std::make_unique<JsonLinesWriter>(out);
}

namespace {

// Fills the caller's e and returns it, so one entry serves a whole listing. Size, attributes and
// time are taken only when the kind is known; otherwise they are emptied, so nothing stays from
// the entry before.
SnapshotEntry& entry_of(const os::Listing& l, const os::EntryInfo& info, SnapshotEntry& e) {
    e.name = std::string(l.name(info));
    e.known = info.kind != os::EntryKind::Unknown;
    e.size = e.known ? info.size : 0;
    e.attributes = e.known ? entry_attributes(l, info) : std::string();
    e.timed = e.known && info.has_time();
    // The nanoseconds count forward from the second, also before 1970: second -1 with 999999999
    // gives -1 ns.
    e.mtime_ns = e.timed ? info.mtime * 1000000000 + info.mtime_nsec : 0;
    e.hash.clear();
    return e;
}

SnapshotHeader header_for(const std::filesystem::path& dir, const std::string& producer,
                          const ListingOptions& options, const SnapshotContent& content) {
    SnapshotHeader h;
    h.path = dir.string();
    h.host = os::host_name();
    h.producer = producer;
    h.taken_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    h.recursive = options.whole_trees;
    h.exclude = options.exclusions;
    if (content.hashes) {
        h.content = k_snapshot_content;
        h.version = k_snapshot_version;
    } else {
        h.version = k_snapshot_version_plain;
    }
    return h;
}

// Entries on their way to the writer. With content hashes they are held
// until the end, hashed together on the content step's pool, and written in
// name order; without, each is written at once.
class EntryQueue {
  public:
    EntryQueue(const std::filesystem::path& dir, SnapshotWriter& out,
               const SnapshotContent& content)
        : dir_(dir), out_(out), content_(content) {}

    Status add(const SnapshotEntry& e) {
        if (!content_.hashes) return out_.add(e);
        // held_ keeps the order of arrival, and finish() writes in that order, so callers must add
        // in name order.
        held_.push_back(e);
        return {};
    }

    // Must be called even when nothing was added, since it also finishes the writer. An empty
    // held_ skips the hashing.
    Status finish() {
        if (content_.hashes && !held_.empty()) {
            std::vector<ContentItem> items;
            items.reserve(held_.size());
            // One item for each held entry, in the same order, so texts[k] and failures[k] below
            // belong to held_[k].
            for (const auto& e : held_) items.push_back({0, e.name});
            ContentOptions o;
            o.use_cache = content_.use_cache;
            o.progress = content_.progress;
            auto r = hash_contents({dir_}, items, o);
            if (content_.progress) content_.progress({});
            if (!r) return Error{"Cannot read the contents of " + dir_.string(), r.error().why};
            if (content_.read) {
                content_.read->files_read = r->files_read;
                content_.read->bytes_read = r->bytes_read;
                content_.read->cache_hits = r->cache_hits;
                content_.read->cache_rebuilt = r->cache_rebuilt;
            }
            for (std::size_t k = 0; k < held_.size(); ++k) {
                // An entry whose contents could not be read is written all the same, with the text
                // of unreadable_text() in place of its hash.
                SnapshotEntry& e = held_[k];
                // The side is the comparison's to give: a reader makes its own.
                e.hash = r->failures[k].empty() ? r->texts[k] : unreadable_text(1, e.name);
                if (Status s = out_.add(e); !s) return s;
            }
        }
        return out_.finish();
    }

  private:
    // References, not copies: the directory, the writer and the content settings must outlive the
    // queue.
    const std::filesystem::path& dir_;
    SnapshotWriter& out_;
    const SnapshotContent& content_;
    std::vector<SnapshotEntry> held_;
};

// Whole trees or exclusions: through the walk, drained in name order.
Status take_walked(const std::filesystem::path& dir, SnapshotWriter& out,
                   const std::string& producer, const ListingOptions& options,
                   const SnapshotContent& content) {
    Exclusions excluding;
    for (const auto& g : options.exclusions)
        if (Status s = excluding.add(g); !s) return s;
    TroubleList trouble;
    os::WalkOptions o;
    o.recursive = options.whole_trees;
    o.one_file_system = options.one_file_system;
    o.exclusions = &excluding;
    o.trouble = &trouble;
    // The walk is given this pool and pointers to excluding and trouble, so all three are declared
    // before tree and outlive it.
    WorkPool pool;
    auto tree = os::walk_tree(dir, o, pool);
    if (!tree) return Error{"Cannot list " + dir.string(), tree.error().why};
    // One unreadable item refuses the whole snapshot, and does so before begin(), so the writer
    // has got nothing yet.
    if (!trouble.empty()) {
        const auto items = trouble.items();
        return Error{"Cannot take a whole snapshot of " + dir.string(),
                     "'" + items.front().name + "' cannot be read: " + items.front().reason};
    }
    if (Status s = out.begin(header_for(dir, producer, options, content)); !s) return s;
    EntryQueue queue(dir, out, content);
    Status written;
    SnapshotEntry e;
    os::Listing chunk;
    // The callback gives false to stop. After a failed add the rest of its chunk is passed over,
    // so written keeps the first error.
    Status drained = tree->drain(chunk, 4096, [&] {
        for (auto i : chunk.order)
            if (written) written = queue.add(entry_of(chunk, chunk.entries[i], e));
        return written.is_ok();
    });
    if (!written) return written;
    if (!drained) return Error{"Cannot list " + dir.string(), drained.error().why};
    return queue.finish();
}

}  // namespace

Status take_snapshot(const std::filesystem::path& dir, SnapshotWriter& out,
                     const std::string& producer, const ListingOptions& options,
                     const SnapshotContent& content) {
    if (options.whole_trees || !options.exclusions.empty())
        return take_walked(dir, out, producer, options, content);
    // The entries are examined on a pool as their names are read, as a
    // comparison's listing is; they arrive here in name order.
    WorkPool pool;
    Status written;
    std::optional<EntryQueue> queue;
    SnapshotEntry e;
    const os::Listing* names = nullptr;
    os::ListSink sink;
    // The header is written when the listing hands over its start, and the queue is made then.
    // names keeps a pointer to the listing, whose names entry_of() needs for each entry.
    sink.start = [&](const os::Listing& l, std::size_t) {
        written = out.begin(header_for(dir, producer, options, content));
        if (!written) return false;
        queue.emplace(dir, out, content);
        names = &l;
        return true;
    };
    sink.entry = [&](const os::EntryInfo& entry) {
        written = queue->add(entry_of(*names, entry, e));
        return written.is_ok();
    };
    sink.end = [] {};
    Status listed = os::list_directory(
        dir, [](std::string_view) { return true; }, pool, {}, sink);
    if (!listed) return Error{"Cannot list " + dir.string(), listed.error().why};
    // Tested before queue, since a failed begin() also leaves queue empty and must not lead to a
    // second one.
    if (!written) return written;
    if (!queue) {  // nothing was handed over: an empty directory
        if (Status s = out.begin(header_for(dir, producer, options, content)); !s) return s;
        queue.emplace(dir, out, content);
    }
    return queue->finish();
}

Result<SnapshotHeader> read_snapshot_header(const std::filesystem::path& file,
                                            const std::string& shown) {
    std::optional<SnapshotHeader> got;
    SnapshotSink sink;
    // Keeps the header and stops the reading with an error that is not meant for the user; got is
    // tested before the status for that reason.
    sink.header = [&](const SnapshotHeader& h) -> Status {
        got = h;
        return Error{"", "enough"};  // stops the reading here
    };
    sink.entry = [](const SnapshotEntry&) { return Status(); };
    Status s = read_snapshot_file(file, shown, sink);
    if (got) return *got;
    if (!s) return s.error();
    return Error{shown + ": not a usable snapshot", "it has no header"};
}

// Judges by the beginning alone: an SQLite database passes whatever it holds, and only reading
// tells more. The 12 bytes of {"snapshot": fit in the 16 that are read, and a space before the key
// makes the test fail.
bool looks_like_snapshot(const std::filesystem::path& file) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return false;
    char first[16];
    size_t n = std::fread(first, 1, sizeof first, in);
    std::fclose(in);
    std::string_view s(first, n);
    return starts_with_sqlite(s) || s.rfind("{\"snapshot\":", 0) == 0;
}

namespace {

// The JSON Lines form from the rest of the stream, after its first bytes.
Status read_json_lines(std::FILE* in, const std::string& first, const std::string& shown,
                       const SnapshotSink& sink) {
    JsonLinesReader r(shown, sink);
    // The bytes already taken from the stream go in first, or the first line would lack its
    // beginning.
    Status s = r.feed(first);
    if (s)
        s = read_stream_into(
            in, [&](std::string_view c) { return r.feed(c); }, shown);
    if (s) s = r.finish();
    return s;
}

}  // namespace

Status read_snapshot_file(const std::filesystem::path& file, const std::string& shown,
                          const SnapshotSink& sink) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return Error{"Cannot open " + shown, std::strerror(errno)};
    const std::string first = first_bytes(in);
    if (starts_with_sqlite(first)) {
        std::fclose(in);
        return read_sqlite(file, shown, sink);
    }
    Status s = read_json_lines(in, first, shown, sink);
    std::fclose(in);
    return s;
}

Status read_snapshot_stream(std::FILE* in, const std::string& shown,
                            const std::filesystem::path& spool_dir, const SnapshotSink& sink) {
    const std::string first = first_bytes(in);
    if (!starts_with_sqlite(first)) return read_json_lines(in, first, shown, sink);
    // SQLite needs a file it can seek in.
    // Written through the descriptor it was made with, never by its name.
    FileReplacement spool(spool_dir / "stdin-snapshot.db");
    if (!spool.ready()) return Error{"Cannot keep " + shown, spool.ready().error().why};
    Status kept = spool.write(first);
    Status s = read_stream_into(
        in,
        [&](std::string_view c) -> Status {
            // After a failed write the stream is still read to its end, with nothing more kept,
            // and the failure is reported below.
            if (kept) kept = spool.write(c);
            return {};
        },
        shown);
    if (s && !kept) s = Error{"Cannot keep " + shown, kept.error().why};
    if (s) s = read_sqlite(spool.temp(), shown, sink);
    // The copy is removed and not committed, so no stdin-snapshot.db is made.
    spool.abandon();
    return s;
}

}  // namespace host
