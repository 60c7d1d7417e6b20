// The memo of tables this process wrote: their records in memory, and the
// identity of each file at the moment it was put in place.
#include "table_memo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace host {

namespace {

enum Tag : unsigned char { TNull, TSame, TInt, TRealInt, TReal, TText, TTail };

// A text shares at least this many leading bytes with the one above it to be
// stored as the rest of it.
constexpr std::size_t k_shared_least = 4;

std::size_t shared_prefix(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i + 8 <= n) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
        i += 8;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Writes the varint at `p`, which has room for ten bytes; returns its end.
unsigned char* put_varint(unsigned char* p, std::uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<unsigned char>(v);
    return p;
}

std::uint64_t get_varint(const unsigned char*& p) {
    std::uint64_t v = 0;
    int shift = 0;
    for (;;) {
        const unsigned char c = *p++;
        v |= static_cast<std::uint64_t>(c & 0x7f) << shift;
        if (!(c & 0x80)) return v;
        shift += 7;
    }
}

std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

std::uint64_t bits_of(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

template <class T>
int three_way(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int rank(MemoValue::Kind k) {
    switch (k) {
        case MemoValue::Null:
            return 0;
        case MemoValue::Int:
        case MemoValue::Real:
            return 1;
        default:
            return 2;
    }
}

}  // namespace

int compare_int_real(std::int64_t i, double r) {
    if (r < -9223372036854775808.0) return 1;
    if (r >= 9223372036854775808.0) return -1;
    const auto y = static_cast<std::int64_t>(r);
    if (i != y) return three_way(i, y);
    return three_way(static_cast<double>(i), r);
}

int compare_values(const MemoValue& a, const MemoValue& b) {
    const int ra = rank(a.kind), rb = rank(b.kind);
    if (ra != rb) return three_way(ra, rb);
    switch (ra) {
        case 0:
            return 0;
        case 1:
            if (a.kind == MemoValue::Int && b.kind == MemoValue::Int) return three_way(a.i, b.i);
            if (a.kind == MemoValue::Real && b.kind == MemoValue::Real) return three_way(a.d, b.d);
            if (a.kind == MemoValue::Int) return compare_int_real(a.i, b.d);
            return -compare_int_real(b.i, a.d);
        default: {
            const std::uint32_t n = std::min(a.n, b.n);
            if (n > 0)
                if (int c = std::memcmp(a.p, b.p, n)) return c < 0 ? -1 : 1;
            return three_way(a.n, b.n);
        }
    }
}

void MemoData::add(const MemoValue* values) {
    if (rows_ % k_chunk == 0) {
        chunk_at_.push_back(bytes_.size());
        for (auto& l : last_) l.set = false;
    }
    // Room for the record at its longest (a tag, a varint or a real, and the
    // text), written in place and cut to what it took.
    std::size_t most = 0;
    for (std::size_t f = 0; f < width_; ++f)
        most += 11 + (values[f].kind == MemoValue::Text ? values[f].n : 0);
    const std::size_t start = bytes_.size();
    bytes_.resize(start + most);
    unsigned char* const base = bytes_.data();
    unsigned char* p = base + start;
    for (std::size_t f = 0; f < width_; ++f) {
        const MemoValue& v = values[f];
        Last& l = last_[f];
        const bool same = l.set && l.kind == v.kind &&
                          (v.kind == MemoValue::Null || (v.kind == MemoValue::Int && l.i == v.i) ||
                           (v.kind == MemoValue::Real && l.d == bits_of(v.d)) ||
                           (v.kind == MemoValue::Text && l.t == v.text()));
        if (same) {
            *p++ = TSame;
            continue;
        }
        const bool was_text = l.set && l.kind == MemoValue::Text;
        l.set = true;
        switch (v.kind) {
            case MemoValue::Null:
                *p++ = TNull;
                break;
            case MemoValue::Int:
                l.i = v.i;
                *p++ = TInt;
                p = put_varint(p, zigzag(v.i));
                break;
            case MemoValue::Real: {
                l.d = bits_of(v.d);
                // Whole numbers (sizes) in a few bytes; -0 keeps its sign by the raw form.
                if (v.d == std::trunc(v.d) && std::fabs(v.d) < 9007199254740992.0 &&
                    !(v.d == 0 && std::signbit(v.d))) {
                    *p++ = TRealInt;
                    p = put_varint(p, zigzag(static_cast<std::int64_t>(v.d)));
                } else {
                    *p++ = TReal;
                    const std::uint64_t b = l.d;
                    for (int k = 0; k < 8; ++k) *p++ = static_cast<unsigned char>(b >> (8 * k));
                }
                break;
            }
            case MemoValue::Text: {
                const std::size_t shared = was_text ? shared_prefix(l.t, v.text()) : 0;
                if (shared >= k_shared_least) {
                    *p++ = TTail;
                    p = put_varint(p, shared);
                    p = put_varint(p, v.n - shared);
                    std::memcpy(p, v.p + shared, v.n - shared);
                    p += v.n - shared;
                } else {
                    *p++ = TText;
                    p = put_varint(p, v.n);
                    if (v.n > 0) std::memcpy(p, v.p, v.n);
                    p += v.n;
                }
                l.t.assign(v.p, v.n);
                break;
            }
        }
        l.kind = v.kind;
    }
    bytes_.resize(static_cast<std::size_t>(p - base));
    ++rows_;
}

MemoData::Cursor::Cursor(const MemoData& d, std::size_t chunk)
    : d_(d),
      row_(chunk * k_chunk),
      at_(chunk < d.chunk_at_.size() ? d.chunk_at_[chunk] : d.bytes_.size()),
      vals_(d.width_),
      built_(3 * d.width_),
      in_(d.width_, -1),
      held_(d.width_, -1) {}

bool MemoData::Cursor::next() {
    held_ = in_;
    return step();
}

bool MemoData::Cursor::next_keeping() { return step(); }

bool MemoData::Cursor::step() {
    if (started_) ++row_;
    started_ = true;
    if (row_ >= d_.rows_) return false;
    const unsigned char* p = d_.bytes_.data() + at_;
    for (std::size_t f = 0; f < vals_.size(); ++f) {
        MemoValue& v = vals_[f];
        const unsigned char tag = *p++;
        if (tag != TSame && tag != TTail) in_[f] = -1;
        switch (tag) {
            case TNull:
                v = MemoValue{};
                break;
            case TSame:
                break;
            case TInt:
                v = MemoValue{};
                v.kind = MemoValue::Int;
                v.i = unzigzag(get_varint(p));
                break;
            case TRealInt:
                v = MemoValue{};
                v.kind = MemoValue::Real;
                v.d = static_cast<double>(unzigzag(get_varint(p)));
                break;
            case TReal: {
                std::uint64_t b = 0;
                for (int k = 0; k < 8; ++k) b |= static_cast<std::uint64_t>(p[k]) << (8 * k);
                p += 8;
                v = MemoValue{};
                v.kind = MemoValue::Real;
                std::memcpy(&v.d, &b, sizeof b);
                break;
            }
            case TTail: {
                // The text above's first bytes, then the rest: rebuilt in a
                // buffer of the field's that holds neither the text above nor
                // the one kept in place.
                const auto shared = static_cast<std::size_t>(get_varint(p));
                const auto rest = static_cast<std::size_t>(get_varint(p));
                signed char k = 0;
                while (k == in_[f] || k == held_[f]) ++k;
                std::string& b = built_[3 * f + static_cast<std::size_t>(k)];
                in_[f] = k;
                b.resize(shared + rest);
                std::memcpy(b.data(), v.p, shared);
                std::memcpy(b.data() + shared, p, rest);
                p += rest;
                v.p = b.data();
                v.n = static_cast<std::uint32_t>(shared + rest);
                break;
            }
            default: {  // TText
                v = MemoValue{};
                v.kind = MemoValue::Text;
                v.n = static_cast<std::uint32_t>(get_varint(p));
                v.p = reinterpret_cast<const char*>(p);
                p += v.n;
                break;
            }
        }
    }
    at_ = static_cast<std::size_t>(p - d_.bytes_.data());
    return true;
}

MemoCollector::MemoCollector(const Layout& layout)
    : layout_(layout), data_(std::make_shared<MemoData>(layout.size())), scratch_(layout.size()) {}

// Only values that SQLite stores and gives back unchanged under the field's
// declared type (its affinity) are remembered: texts in text fields, integers
// and reals in number fields (a real that is a whole number within the range
// of integers as the integer SQLite makes of it), integers in integer fields.
bool MemoCollector::add(const MemoValue* values) {
    if (!usable_) return false;
    // The values as given, unless one is changed on the way: then a copy.
    const MemoValue* use = values;
    for (std::size_t f = 0; usable_ && f < layout_.size(); ++f) {
        const MemoValue& v = values[f];
        switch (layout_[f].type) {
            case FieldType::Alpha:
                if (v.kind != MemoValue::Null && v.kind != MemoValue::Text) usable_ = false;
                break;
            case FieldType::Number:
                // SQLite keeps a whole real strictly between the least and the
                // greatest integer as that integer (-0 as 0); NaN becomes blank.
                if (v.kind == MemoValue::Real && v.d == std::trunc(v.d) &&
                    v.d > -9223372036854775808.0 && v.d < 9223372036854775808.0) {
                    if (use == values) {
                        std::copy(values, values + layout_.size(), scratch_.begin());
                        use = scratch_.data();
                    }
                    MemoValue& w = scratch_[f];
                    w.i = static_cast<std::int64_t>(v.d);
                    w.d = 0;
                    w.kind = MemoValue::Int;
                } else if ((v.kind == MemoValue::Real && std::isnan(v.d)) ||
                           v.kind == MemoValue::Text) {
                    usable_ = false;
                }
                break;
            case FieldType::Integer:
                if (v.kind != MemoValue::Null && v.kind != MemoValue::Int) usable_ = false;
                break;
        }
    }
    if (!usable_) {
        data_.reset();
        return false;
    }
    data_->add(use);
    return true;
}

bool MemoCollector::add_row(const Row& row) {
    if (!usable_) return false;
    if (row.size() != layout_.size()) {
        usable_ = false;
        data_.reset();
        return false;
    }
    std::vector<MemoValue> v(row.size());
    for (std::size_t f = 0; f < row.size(); ++f) {
        if (const auto* d = std::get_if<double>(&row[f])) {
            v[f].kind = MemoValue::Real;
            v[f].d = *d;
        } else if (const auto* t = std::get_if<std::string>(&row[f])) {
            v[f].kind = MemoValue::Text;
            v[f].p = t->data();
            v[f].n = static_cast<std::uint32_t>(t->size());
        }
    }
    return add(v.data());
}

std::shared_ptr<MemoTable> MemoCollector::finish(std::optional<std::string> key, bool ordered) {
    if (!usable_) return nullptr;
    data_->shrink();
    // A keyed table reads back in key order: the memo's order must be that.
    if (key && !ordered) {
        int k = -1;
        for (std::size_t f = 0; f < layout_.size(); ++f)
            if (layout_[f].name == *key) k = static_cast<int>(f);
        if (k < 0) return nullptr;
        MemoData::Cursor c(*data_);
        MemoValue prev;
        bool first = true;
        while (c.next()) {
            const MemoValue& v = c[static_cast<std::size_t>(k)];
            if (v.kind == MemoValue::Null || (!first && compare_values(prev, v) >= 0))
                return nullptr;
            prev = v;  // texts stay in place in the memo
            first = false;
        }
    }
    auto t = std::make_shared<MemoTable>();
    t->layout = layout_;
    t->key = std::move(key);
    t->rows = data_->rows();
    for (std::size_t f = 0; f < layout_.size(); ++f) t->columns.push_back(static_cast<int>(f));
    t->data = std::move(data_);
    return t;
}

namespace memo {

namespace {

// What identifies a file's content as the one written.
struct Identity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0, mtime_nsec = 0, ctime = 0, ctime_nsec = 0;
    unsigned char counter[4] = {};

    bool operator==(const Identity& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime == o.mtime &&
               mtime_nsec == o.mtime_nsec && ctime == o.ctime && ctime_nsec == o.ctime_nsec &&
               std::memcmp(counter, o.counter, 4) == 0;
    }
};

// The identity of the open file whose status is `st`, when it is a table in
// rollback-journal mode.
bool identity_of(const os::Fd& fd, const os::FileStatus& st, Identity& id) {
    if (!st.regular) return false;
    char h[28];
    auto got = os::read_at(fd, h, sizeof h, 0);
    if (!got || *got != sizeof h) return false;
    if (std::memcmp(h, "SQLite format 3", 16) != 0) return false;
    // Bytes 18 and 19: 1 in rollback-journal mode, 2 in WAL mode (whose
    // commits leave the main file and its change counter as they were).
    if (h[18] != 1 || h[19] != 1) return false;
    id.dev = st.device;
    id.ino = st.inode;
    id.size = st.size;
    id.mtime = st.mtime;
    id.mtime_nsec = st.mtime_nsec;
    id.ctime = st.ctime;
    id.ctime_nsec = st.ctime_nsec;
    std::memcpy(id.counter, h + 24, 4);
    return true;
}

bool identity_of(const os::Fd& fd, Identity& id) {
    auto st = os::file_status(fd);
    return st && identity_of(fd, *st, id);
}

bool exists(const std::string& path) { return os::file_status(path, false).has_value(); }

struct Entry {
    os::Fd fd;
    Identity id;
    std::shared_ptr<const MemoTable> table;
};

struct Registry {
    std::mutex m;
    bool on = true;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Entry> entries;

    void erase(std::map<std::pair<std::uint64_t, std::uint64_t>, Entry>::iterator it) {
        entries.erase(it);
    }
    void erase_at(const std::filesystem::path& file) {
        auto st = os::file_status(file, true);
        if (!st) return;
        auto it = entries.find({st->device, st->inode});
        if (it != entries.end()) erase(it);
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void set_enabled(bool on) {
    auto& r = registry();
    std::lock_guard g(r.m);
    r.on = on;
    if (!on)
        while (!r.entries.empty()) r.erase(r.entries.begin());
}

bool enabled() {
    auto& r = registry();
    std::lock_guard g(r.m);
    return r.on;
}

void remember(const std::filesystem::path& file, os::Fd fd,
              std::shared_ptr<const MemoTable> table) {
    auto& r = registry();
    std::lock_guard g(r.m);
    Identity id;
    if (!r.on || !table || !identity_of(fd, id)) {
        r.erase_at(file);
        return;
    }
    // The path must name the file just written.
    auto st = os::file_status(file, true);
    if (!st || st->device != id.dev || st->inode != id.ino) return;
    auto it = r.entries.find({id.dev, id.ino});
    if (it != r.entries.end()) r.erase(it);
    r.entries[{id.dev, id.ino}] = Entry{std::move(fd), id, std::move(table)};
}

void forget(const std::filesystem::path& file) {
    auto& r = registry();
    std::lock_guard g(r.m);
    r.erase_at(file);
}

std::shared_ptr<const MemoTable> recall(const std::filesystem::path& file) {
    auto& r = registry();
    std::lock_guard g(r.m);
    if (!r.on) return nullptr;
    auto st = os::file_status(file, true);
    if (!st) return nullptr;
    auto it = r.entries.find({st->device, st->inode});
    if (it == r.entries.end()) return nullptr;
    // The path names the remembered file (its device and inode): its status
    // is the open file's.
    Identity now;
    const std::string p = file.string();
    if (!identity_of(it->second.fd, *st, now) || !(now == it->second.id) ||
        exists(p + "-journal") || exists(p + "-wal")) {
        r.erase(it);
        return nullptr;
    }
    return it->second.table;
}

void clear() {
    auto& r = registry();
    std::lock_guard g(r.m);
    while (!r.entries.empty()) r.erase(r.entries.begin());
}

}  // namespace memo

}  // namespace host
