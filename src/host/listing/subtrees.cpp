// Striking sub-trees.
#include "subtrees.h"

#include <algorithm>
#include <memory>

#include "host/os/text.h"
#include "host/tables/catalog.h"
#include "host/tables/table.h"
#include "host/tables/table_memo.h"
#include "host/tables/table_writes.h"

namespace host {

namespace {

// Whether `name` lies beneath one of `under`: folder names with a '/' after
// each, sorted. Every one that holds it sorts before it; looking back from the
// first past it, the search ends at the first that begins with another byte.
bool beneath(std::string_view name, const std::vector<std::string>& under) {
    if (name.empty()) return false;
    for (auto it = std::upper_bound(under.begin(), under.end(), name); it != under.begin();) {
        --it;
        if (name.starts_with(*it)) return true;
        if ((*it)[0] != name[0]) return false;
    }
    return false;
}

// The records of `t` that lie beneath none of `under`; null when none goes.
std::shared_ptr<MemoTable> without(const MemoTable& t, int name,
                                   const std::vector<std::string>& under) {
    const std::size_t rows = t.data->rows();
    auto keep = std::make_shared<std::vector<std::uint64_t>>((rows + 63) / 64, 0);
    std::size_t kept = 0;
    const auto field = static_cast<std::size_t>(t.columns[static_cast<std::size_t>(name)]);
    for (MemoData::Cursor c(*t.data); c.next();) {
        if (!t.kept(c.row())) continue;
        const MemoValue& v = c[field];
        if (v.kind == MemoValue::Text && beneath(v.text(), under)) continue;
        (*keep)[c.row() / 64] |= std::uint64_t(1) << (c.row() % 64);
        ++kept;
    }
    if (kept == t.rows) return nullptr;
    auto out = std::make_shared<MemoTable>(t);
    out->keep = std::move(keep);
    out->rows = kept;
    return out;
}

}  // namespace

Status strike_subtrees(const std::filesystem::path& table, const std::vector<std::string>& names,
                       Catalog& tables) {
    if (names.empty()) return {};
    const auto fail = [&](const std::string& why) {
        return Error{"Cannot strike sub-trees from " + table.string(), why};
    };
    if (auto known = tables.find(table); known.table) {
        const MemoTable& t = *known.table;
        int name = -1;
        for (std::size_t f = 0; f < t.layout.size(); ++f)
            if (iequals(t.layout[f].name, "Name")) name = static_cast<int>(f);
        if (name < 0) return fail("it has no Name field");
        std::vector<std::string> under;
        under.reserve(names.size());
        for (const auto& n : names) under.push_back(n + "/");
        std::sort(under.begin(), under.end());
        auto left = without(t, name, under);
        if (!left) return {};
        if (Status s = writes::write(known.file, std::move(left)); !s) return fail(s.error().why);
        return {};
    }
    auto t = Table::open(table, true);
    if (!t) return t.status();
    int name = t->field_index("Name");
    if (name < 0) return fail("it has no Name field");
    // "x/" <= Name < "x0" is exactly what lies beneath x ('0' follows '/'),
    // and a range on the key the listing is stored by.
    const std::string col = sql::quote_ident(t->layout()[static_cast<std::size_t>(name)].name);
    auto tx = sql::Transaction::begin(t->db());  // rolled back unless committed
    if (!tx) return fail(tx.status().error().why);
    auto st = t->db().prepare("DELETE FROM " + sql::quote_ident(t->sql_name()) + " WHERE " + col +
                              " >= ?1 AND " + col + " < ?2");
    if (!st) return fail(st.status().error().why);
    for (const auto& n : names) {
        Status s = st->bind_text(1, n + "/");
        if (s) s = st->bind_text(2, n + "0");
        if (s) s = st->run();
        if (s) s = st->reset();
        if (!s) return fail(s.error().why);
    }
    if (Status s = tx->commit(); !s) return fail(s.error().why);
    return {};
}

}  // namespace host
