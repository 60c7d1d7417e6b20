// The hash plan on the memo's records. The other table's distinct linked
// values (with, when bands link the tables too, the banded values of each of
// its records) go into a hash table; each record of the driving table looks
// its linked values up. Values agree as SQL's IS has them agree under BINARY:
// blank with blank, numbers as numbers (an integer with the real of the same
// value), texts byte for byte; so each value is hashed in one canonical form.
// An answer is each distinct record once, ordered by its fields: when the
// drive's stored order already is that order the answer shares the drive's
// records, otherwise its records are sorted into a memo of their own.
#include "qbe_merge_hash.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "qbe_memo_view.h"

namespace host::qbe {

namespace {

// A group of the other table's records sharing their linked values: with
// more than one band, more than this many records in a group make the plan
// give up (each lookup tests them all). One band is looked up in the group's
// sorted values instead, however many.
constexpr std::uint32_t k_longest_group = 256;

// Appends `v` to `out`: tag, then 8 bytes for a number or a 4-byte length and
// the bytes for a text. With `canonical`, a real that equals an integer is
// written as that integer, so that values that agree have the same bytes.
void encode(const MemoValue& v, bool canonical, std::string& out) {
    auto put = [&out](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
    switch (v.kind) {
        case MemoValue::Null:
            out.push_back('N');
            break;
        case MemoValue::Int:
            out.push_back('I');
            put(&v.i, sizeof v.i);
            break;
        case MemoValue::Real:
            // The integers' range, both ends as doubles: -2^63 is one, 2^63 is not.
            if (canonical && v.d == std::trunc(v.d) && v.d >= -9223372036854775808.0 &&
                v.d < 9223372036854775808.0) {
                const auto i = static_cast<std::int64_t>(v.d);
                out.push_back('I');
                put(&i, sizeof i);
            } else {
                out.push_back('R');
                put(&v.d, sizeof v.d);
            }
            break;
        case MemoValue::Text:
            out.push_back('T');
            put(&v.n, sizeof v.n);
            put(v.p, v.n);
            break;
    }
}

// Reads back one value written by encode (without `canonical`) at `p`.
const char* decode(const char* p, MemoValue& v) {
    v = MemoValue{};
    switch (*p++) {
        case 'I':
            v.kind = MemoValue::Int;
            std::memcpy(&v.i, p, sizeof v.i);
            return p + sizeof v.i;
        case 'R':
            v.kind = MemoValue::Real;
            std::memcpy(&v.d, p, sizeof v.d);
            return p + sizeof v.d;
        case 'T':
            v.kind = MemoValue::Text;
            std::memcpy(&v.n, p, sizeof v.n);
            p += sizeof v.n;
            v.p = p;
            return p + v.n;
        default:
            return p;
    }
}

// The other table's distinct linked values, each with the banded values of
// the records that hold it.
class Groups {
  public:
    explicit Groups(std::size_t bands) : bands_(bands) {}

    // Room for up to `records` groups, so that the table is not rebuilt as it grows.
    void reserve(std::size_t records) {
        std::size_t n = 64;
        while (n < records * 2) n *= 2;
        slots_.assign(n, k_none);
        groups_.reserve(records);
    }

    // Adds a record whose linked values encode to `key`; false when its group
    // grows past k_longest_group with bands to test.
    bool add(const std::string& key, const std::optional<double>* banded) {
        const std::size_t h = std::hash<std::string_view>()(key);
        std::uint32_t g = find(key, h);
        if (g == k_none) {
            if ((groups_.size() + 1) * 2 > slots_.size()) grow();
            g = static_cast<std::uint32_t>(groups_.size());
            groups_.push_back({h, keys_.size(), static_cast<std::uint32_t>(key.size()), k_none, 0});
            keys_ += key;
            place(g);
        }
        if (bands_ == 0) return true;
        Group& gr = groups_[g];
        if (++gr.rows > k_longest_group && bands_ > 1) return false;
        next_.push_back(gr.first);
        gr.first = static_cast<std::uint32_t>(next_.size() - 1);
        values_.insert(values_.end(), banded, banded + bands_);
        return true;
    }

    bool empty() const { return groups_.empty(); }

    // With one band, once every record is added: each group's banded values
    // sorted side by side (blanks apart), for one_band.
    void sort_band() {
        start_.assign(groups_.size() + 1, 0);
        blank_.assign(groups_.size(), false);
        for (std::uint32_t g = 0; g < groups_.size(); ++g) {
            std::size_t n = 0;
            for (std::uint32_t r = groups_[g].first; r != k_none; r = next_[r]) {
                if (values_[r])
                    ++n;
                else
                    blank_[g] = true;
            }
            start_[g + 1] = start_[g] + n;
        }
        sorted_.resize(start_.back());
        for (std::uint32_t g = 0; g < groups_.size(); ++g) {
            std::size_t at = start_[g];
            for (std::uint32_t r = groups_[g].first; r != k_none; r = next_[r])
                if (values_[r]) sorted_[at++] = *values_[r];
            std::sort(sorted_.begin() + static_cast<std::ptrdiff_t>(start_[g]),
                      sorted_.begin() + static_cast<std::ptrdiff_t>(at));
        }
        std::vector<std::uint32_t>().swap(next_);
        std::vector<std::optional<double>>().swap(values_);
    }

    // With one band, after sort_band: whether a record with these linked
    // values agrees with `x` as band_agrees(x, its value, ranges) has it. A
    // value plus a bound grows with the value, so the values that agree with
    // a range are side by side: the first whose value plus `hi` reaches x is
    // the only one to test against `lo`.
    bool one_band(const std::string& key, std::optional<double> x,
                  const std::vector<Interval>& ranges) const {
        const std::uint32_t g = find(key, std::hash<std::string_view>()(key));
        if (g == k_none) return false;
        if (!x) return blank_[g];
        const auto first = sorted_.begin() + static_cast<std::ptrdiff_t>(start_[g]);
        const auto last = sorted_.begin() + static_cast<std::ptrdiff_t>(start_[g + 1]);
        for (const auto& r : ranges) {
            auto it = r.hi ? std::partition_point(first, last,
                                                  [&](double y) { return !(*x <= y + *r.hi); })
                           : first;
            if (it == last) continue;
            if (!r.lo || *x >= *it + *r.lo) return true;
        }
        return false;
    }

    // Calls f(banded values) for each record with these linked values until f
    // says true; true then. Without bands, true when the values are there.
    template <class F>
    bool any(const std::string& key, F&& f) const {
        const std::uint32_t g = find(key, std::hash<std::string_view>()(key));
        if (g == k_none) return false;
        if (bands_ == 0) return true;
        for (std::uint32_t r = groups_[g].first; r != k_none; r = next_[r])
            if (f(values_.data() + std::size_t(r) * bands_)) return true;
        return false;
    }

  private:
    static constexpr std::uint32_t k_none = 0xffffffffu;
    struct Group {
        std::size_t hash;
        std::size_t at;  // of its key in keys_
        std::uint32_t size;
        std::uint32_t first;  // of its records' banded values, linked by next_
        std::uint32_t rows;
    };

    std::uint32_t find(const std::string& key, std::size_t h) const {
        if (slots_.empty()) return k_none;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = h & mask;; s = (s + 1) & mask) {
            const std::uint32_t g = slots_[s];
            if (g == k_none) return k_none;
            const Group& gr = groups_[g];
            if (gr.hash == h && gr.size == key.size() &&
                std::memcmp(keys_.data() + gr.at, key.data(), key.size()) == 0)
                return g;
        }
    }
    void place(std::uint32_t g) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t s = groups_[g].hash & mask;
        while (slots_[s] != k_none) s = (s + 1) & mask;
        slots_[s] = g;
    }
    void grow() {
        slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), k_none);
        for (std::uint32_t g = 0; g < groups_.size(); ++g) place(g);
    }

    std::size_t bands_;
    std::vector<Group> groups_;
    std::vector<std::uint32_t> slots_;
    std::string keys_;
    std::vector<std::uint32_t> next_;
    std::vector<std::optional<double>> values_;
    // After sort_band: the banded values of group g at [start_[g], start_[g + 1]).
    std::vector<std::size_t> start_;
    std::vector<double> sorted_;
    std::vector<bool> blank_;
};

// -1, 0 or 1: two records' fields in order, as ORDER BY compares them.
int compare_records(const MemoValue* a, const MemoValue* b, std::size_t width) {
    for (std::size_t f = 0; f < width; ++f)
        if (const int c = compare_values(a[f], b[f])) return c;
    return 0;
}

// The answer's records (each encoded whole at its offset in `bytes`) in the
// order of their fields, each distinct record once; nothing when two records
// agree in every field without being the same values (an integer beside an
// equal real), which DISTINCT would keep either of.
std::shared_ptr<MemoData> sorted_answer(const std::string& bytes,
                                        const std::vector<std::size_t>& at, std::size_t width) {
    // Each record's first field read once: it alone orders most pairs.
    struct Item {
        MemoValue first;
        std::uint32_t record;
    };
    std::vector<Item> order(at.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        decode(bytes.data() + at[i], order[i].first);
        order[i].record = static_cast<std::uint32_t>(i);
    }
    std::vector<MemoValue> x(width), y(width);
    std::sort(order.begin(), order.end(), [&](const Item& a, const Item& b) {
        if (const int c = compare_values(a.first, b.first)) return c < 0;
        const char* p = bytes.data() + at[a.record];
        const char* q = bytes.data() + at[b.record];
        for (std::size_t f = 0; f < width; ++f) {
            MemoValue u, v;
            p = decode(p, u);
            q = decode(q, v);
            if (f > 0)
                if (const int c = compare_values(u, v)) return c < 0;
        }
        return a.record < b.record;
    });
    auto data = std::make_shared<MemoData>(width);
    data->reserve(bytes.size(), order.size());
    bool have = false;
    for (const Item& item : order) {
        const char* p = bytes.data() + at[item.record];
        for (std::size_t f = 0; f < width; ++f) p = decode(p, x[f]);
        if (have && compare_records(x.data(), y.data(), width) == 0) {
            for (std::size_t f = 0; f < width; ++f)
                if (x[f].kind != y[f].kind) return nullptr;
            continue;
        }
        data->add(x.data());
        std::swap(x, y);
        have = true;
    }
    return data;
}

}  // namespace

std::optional<HashPlan> hash_plan_of(const BoundQuery& q) {
    if (q.instances.size() != 2 || !q.conditions.empty()) return std::nullopt;
    if (q.instances[0].file == q.instances[1].file) return std::nullopt;
    HashPlan h;
    h.is_delete = q.delete_instance >= 0;
    if (h.is_delete) {
        h.drive = q.delete_instance;
        // The survivors are rebuilt keyed as the table was.
        const auto& d = q.instances[static_cast<std::size_t>(h.drive)];
        if (!d.without_rowid || d.primary_key < 0) return std::nullopt;
    } else {
        if (q.checked.empty()) return std::nullopt;
        h.drive = q.checked[0].instance;
        for (const auto& c : q.checked) {
            if (c.instance != h.drive) return std::nullopt;
            h.output.push_back(c.field);
        }
    }
    h.other = 1 - h.drive;
    auto type_of = [&](const FieldOcc& f) {
        return q.instances[static_cast<std::size_t>(f.instance)]
            .layout[static_cast<std::size_t>(f.field)]
            .type;
    };
    auto numeric = [](FieldType t) { return t != FieldType::Alpha; };
    for (const auto& occs : q.elements) {
        if (occs.size() != 2 || occs[0].instance == occs[1].instance) return std::nullopt;
        const FieldOcc a = occs[0].instance == h.drive ? occs[0] : occs[1];
        const FieldOcc b = occs[0].instance == h.drive ? occs[1] : occs[0];
        if (numeric(type_of(a)) != numeric(type_of(b))) return std::nullopt;
        h.links.emplace_back(a.field, b.field);
    }
    for (const auto& b : q.bands) {
        const FieldOcc* ref = nullptr;
        for (const auto& r : b.refs)
            if (r.instance != b.at.instance && !ref) ref = &r;
        if (!ref) return std::nullopt;
        if (b.at.instance == h.drive)
            h.bands.push_back({b.at.field, ref->field, b.ranges});
        else
            h.bands.push_back({ref->field, b.at.field, reversed(b.ranges)});
    }
    return h;
}

std::string hash_note(const BoundQuery& q, const HashPlan& h) {
    const auto& d = q.instances[static_cast<std::size_t>(h.drive)];
    const auto& o = q.instances[static_cast<std::size_t>(h.other)];
    std::string fields;
    for (const auto& [a, b] : h.links)
        fields += (fields.empty() ? "" : ", ") + o.layout[static_cast<std::size_t>(b)].name;
    return o.host_name + ": " +
           (fields.empty() ? "takes part when not empty" : "looked up by " + fields) +
           " for each record of " + d.host_name + (h.is_delete ? ", the survivors rebuilt" : "") +
           ", in memory";
}

MemoryMergeResult hash_in_memory(const BoundQuery& q, const HashPlan& h, const MemoTable& drive,
                                 const MemoTable& other, const HashDeletes& deletes) {
    const auto& d = q.instances[static_cast<std::size_t>(h.drive)];
    const auto& o = q.instances[static_cast<std::size_t>(h.other)];
    if (!memo_laid_out_as(drive.layout, d.layout) || !memo_laid_out_as(other.layout, o.layout))
        return GaveUp{"the tables in memory are laid out otherwise"};
    if (h.is_delete && (!drive.key || *drive.key != d.layout[std::size_t(d.primary_key)].name))
        return GaveUp{d.host_name + " in memory is keyed otherwise"};
    const Layout& layout = h.is_delete ? d.layout : q.answer_layout;
    const char* why = nullptr;
    const auto fields = answer_fields(d.layout, h.output, h.is_delete, layout, why);
    if (!fields) return GaveUp{why};
    const std::vector<int>& out = *fields;

    Groups groups(h.bands.size());
    if (!h.links.empty()) groups.reserve(other.rows);
    std::string key;
    std::vector<std::optional<double>> banded(h.bands.size());
    for (MemoView os(other); os.next();) {
        key.clear();
        for (const auto& [a, b] : h.links) encode(os[b], true, key);
        for (std::size_t i = 0; i < h.bands.size(); ++i) {
            const auto y = memo_number(os[h.bands[i].other_field]);
            if (!y) return GaveUp{"a banded field holds a text"};
            banded[i] = *y;
        }
        if (!groups.add(key, banded.data()))
            return GaveUp{"too many records of " + o.host_name + " share their linked values"};
    }

    if (h.bands.size() == 1) groups.sort_band();

    KeptRecords kept(drive);
    std::int64_t dropped = 0;
    // An answer shares the drive's records when they come in strictly
    // increasing order of its fields (so each is distinct); otherwise they
    // are sorted into a memo of their own.
    bool in_order = true;
    std::int64_t seen = 0, sampled_gone = 0;
    std::vector<MemoValue> prev(out.size()), cur(out.size());
    // The texts of prev: the record kept before may be many records back,
    // and the cursor moves its texts on.
    std::vector<std::string> prev_texts(out.size());
    std::vector<std::optional<double>> mine(h.bands.size());
    for (MemoView ds(drive); ds.next();) {
        key.clear();
        for (const auto& [a, b] : h.links) encode(ds[a], true, key);
        for (std::size_t i = 0; i < h.bands.size(); ++i) {
            const auto x = memo_number(ds[h.bands[i].drive_field]);
            if (!x) return GaveUp{"a banded field holds a text"};
            mine[i] = *x;
        }
        const bool matched = h.bands.size() == 1
                                 ? groups.one_band(key, mine[0], h.bands[0].ranges)
                                 : groups.any(key, [&](const std::optional<double>* theirs) {
                                       for (std::size_t i = 0; i < h.bands.size(); ++i)
                                           if (!band_agrees(mine[i], theirs[i], h.bands[i].ranges))
                                               return false;
                                       return true;
                                   });
        if (h.is_delete && seen++ < deletes.sample && matched) ++sampled_gone;
        if (matched == h.is_delete) {
            ++dropped;
            continue;
        }
        if (!h.is_delete && in_order) {
            for (std::size_t f = 0; f < out.size(); ++f) cur[f] = ds[out[f]];
            if (kept.count() > 0 && compare_records(prev.data(), cur.data(), out.size()) >= 0)
                in_order = false;
            std::swap(prev, cur);
            for (std::size_t f = 0; f < out.size(); ++f)
                if (prev[f].kind == MemoValue::Text) {
                    prev_texts[f].assign(prev[f].p, prev[f].n);
                    prev[f].p = prev_texts[f].data();
                }
        }
        kept.keep(ds.row());
    }

    if (h.is_delete && deletes.as_sql) {
        const std::int64_t all = static_cast<std::int64_t>(kept.count()) + dropped;
        const std::int64_t n = std::min(all, deletes.sample);
        if (all < deletes.small_table || sampled_gone * 3 <= n)
            return GaveUp{"the table is deleted from in place"};
    }
    MemoryMerge result;
    if (h.is_delete && dropped == 0) {
        result.unchanged = true;
        return result;
    }
    if (!h.is_delete && !in_order) {
        auto t = std::make_shared<MemoTable>();
        t->layout = layout;
        std::string records;
        std::vector<std::size_t> record_at;
        record_at.reserve(kept.count());
        for (MemoView ds(drive); ds.next();) {
            if (!kept.kept(ds.row())) continue;
            record_at.push_back(records.size());
            for (int f : out) encode(ds[f], false, records);
        }
        auto data = sorted_answer(records, record_at, out.size());
        if (!data) return GaveUp{"the answer holds equal records of different kinds"};
        t->rows = data->rows();
        t->data = std::move(data);
        for (std::size_t f = 0; f < out.size(); ++f) t->columns.push_back(static_cast<int>(f));
        result.table = std::move(t);
        return result;
    }
    result.table = kept.answer(drive, layout, out, h.is_delete);
    return result;
}

}  // namespace host::qbe
