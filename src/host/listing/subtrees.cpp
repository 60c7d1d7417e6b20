// Striking sub-trees.
#include "subtrees.h"

#include "host/tables/table.h"

namespace host {

Status strike_subtrees(const std::filesystem::path& table, const std::vector<std::string>& names) {
    if (names.empty()) return {};
    auto t = Table::open(table, true);
    if (!t) return t.status();
    int name = t->field_index("Name");
    if (name < 0)
        return Error{"Cannot strike sub-trees from " + table.string(), "it has no Name field"};
    // "x/" <= Name < "x0" is exactly what lies beneath x ('0' follows '/'),
    // and a range on the key the listing is stored by.
    const std::string col = sql::quote_ident(t->layout()[static_cast<std::size_t>(name)].name);
    auto fail = [&](const Status& s) {
        return Error{"Cannot strike sub-trees from " + table.string(), s.error().why};
    };
    auto tx = sql::Transaction::begin(t->db());  // rolled back unless committed
    if (!tx) return fail(tx.status());
    auto st = t->db().prepare("DELETE FROM " + sql::quote_ident(t->sql_name()) + " WHERE " + col +
                              " >= ?1 AND " + col + " < ?2");
    if (!st) return fail(st.status());
    for (const auto& n : names) {
        Status s = st->bind_text(1, n + "/");
        if (s) s = st->bind_text(2, n + "0");
        if (s) s = st->run();
        if (s) s = st->reset();
        if (!s) return fail(s);
    }
    if (Status s = tx->commit(); !s) return fail(s);
    return {};
}

}  // namespace host
