// The merge plan on the memo's records. It follows run_merge step for step:
// the drive read in its stored (key) order, which must be strictly increasing
// in the linked key, or non-decreasing when records may share it; the other
// table in non-decreasing order of its linked field, its run of each key met
// by every drive record with that key; values compared as SQL's IS compares
// them under BINARY; the first record out of order giving up.
#include "qbe_merge_memory.h"

#include <cstring>
#include <optional>
#include <vector>

#include "qbe_memo_view.h"

namespace host::qbe {

namespace {

// Longer runs of one key in the other table are left to the other plans, as
// on the files.
constexpr std::size_t k_longest_run = 256;

}  // namespace

MemoryMergeResult merge_in_memory(const BoundQuery& q, const MergePlan& m, const MemoTable& drive,
                                  const MemoTable& other, std::int64_t answer_limit) {
    const auto& d = q.instances[static_cast<std::size_t>(m.drive)];
    const auto& o = q.instances[static_cast<std::size_t>(m.other)];
    // The memo must be the tables the query was bound against.
    if (!memo_laid_out_as(drive.layout, d.layout) || !memo_laid_out_as(other.layout, o.layout))
        return GaveUp{"the tables in memory are laid out otherwise"};
    if (!drive.key || d.primary_key < 0 ||
        *drive.key != d.layout[static_cast<std::size_t>(d.primary_key)].name)
        return GaveUp{d.host_name + " in memory is keyed otherwise"};
    // Read as stored: a table read by its key must be kept in that key's
    // order, one read by rowid must have no key; a side to be sorted is read
    // as stored, and the first record out of order gives up.
    if (!m.other_by_rowid && !m.other_sorted &&
        (!other.key || *other.key != o.layout[static_cast<std::size_t>(m.other_key)].name))
        return GaveUp{o.host_name + " in memory is keyed otherwise"};
    if (m.other_by_rowid && other.key) return GaveUp{o.host_name + " in memory is keyed otherwise"};
    if (!m.drive_key_unique && m.drive_primary != d.primary_key)
        return GaveUp{d.host_name + " in memory is keyed otherwise"};

    const Layout& layout = m.is_delete ? d.layout : q.answer_layout;
    const char* why = nullptr;
    const auto out = answer_fields(d.layout, m.output, m.is_delete, layout, why);
    if (!out) return GaveUp{why};

    KeptRecords kept(drive);
    std::int64_t dropped = 0;

    // The other table's run of records with the drive's key: their checked
    // and banded values, `width` a record (texts stay in place in the memo).
    const std::size_t width = m.checks.size() + m.bands.size();
    std::vector<MemoValue> run;
    std::vector<std::size_t> run_text_at;  // where each run value's text is in run_texts
    std::string run_texts;                 // the run's texts: a cursor moves them on
    std::size_t run_rows = 0;
    MemoValue run_key;
    std::string run_key_text;
    bool run_set = false;
    auto hold = [&](const MemoValue& v) {
        run.push_back(v);
        run_text_at.push_back(run_texts.size());
        if (v.kind == MemoValue::Text) run_texts.append(v.p, v.n);
    };
    auto agrees = [&](const MemoView& ds, const MemoValue* r) -> std::optional<bool> {
        std::size_t i = 0;
        for (const auto& [a, b] : m.checks)
            if (compare_values(ds[a], r[i++]) != 0) return false;
        for (const auto& band : m.bands) {
            const auto x = memo_number(ds[band.drive_field]), y = memo_number(r[i++]);
            if (!x || !y) return std::nullopt;
            if (!band_agrees(*x, *y, band.ranges)) return false;
        }
        return true;
    };

    MemoView ds(drive), os(other);
    MemoValue dprev, oprev;
    bool dset = false;
    bool orow = os.next();
    if (orow) oprev = os[m.other_key];
    while (ds.next()) {
        const MemoValue k = ds[m.drive_key];
        if (dset) {
            const int c = compare_values(dprev, k);
            if (m.drive_key_unique ? c >= 0 : c > 0)
                return GaveUp{d.host_name + " is not read in " +
                              (m.drive_key_unique ? "strictly increasing " : "") +
                              d.layout[static_cast<std::size_t>(m.drive_key)].name + " order"};
        }
        dprev = k;
        dset = true;
        if (!run_set || compare_values(run_key, k) != 0) {
            run.clear();
            run_text_at.clear();
            run_texts.clear();
            run_rows = 0;
            while (orow) {
                const int c = compare_values(os[m.other_key], k);
                if (c > 0) break;
                if (c == 0) {
                    if (run_rows == k_longest_run)
                        return GaveUp{"runs of equal " +
                                      o.layout[static_cast<std::size_t>(m.other_key)].name +
                                      " in " + o.host_name + " are too long to merge"};
                    for (const auto& [a, b] : m.checks) hold(os[b]);
                    for (const auto& band : m.bands) hold(os[band.other_field]);
                    ++run_rows;
                }
                orow = os.next();
                if (!orow) break;
                const MemoValue& next = os[m.other_key];
                if (compare_values(oprev, next) > 0)
                    return GaveUp{o.host_name + " is not in " +
                                  o.layout[static_cast<std::size_t>(m.other_key)].name + " order"};
                oprev = next;
            }
            for (std::size_t r = 0; r < run.size(); ++r)
                if (run[r].kind == MemoValue::Text) run[r].p = run_texts.data() + run_text_at[r];
            run_key = k;
            if (k.kind == MemoValue::Text) {
                run_key_text.assign(k.p, k.n);
                run_key.p = run_key_text.data();
            }
            run_set = true;
        }
        bool matched = false;
        for (std::size_t r = 0; r < run_rows && !matched; ++r) {
            const auto a = agrees(ds, run.data() + r * width);
            if (!a) return GaveUp{"a banded field holds a text"};
            matched = *a;
        }
        if (matched == m.is_delete) {
            ++dropped;
            continue;
        }
        if (!m.is_delete && static_cast<std::int64_t>(kept.count()) >= answer_limit)
            return answer_too_large(answer_limit);
        kept.keep(ds.row());
    }

    MemoryMerge result;
    if (m.is_delete && dropped == 0) {
        result.unchanged = true;
        return result;
    }
    result.table = kept.answer(drive, layout, *out, m.is_delete);
    return result;
}

}  // namespace host::qbe
