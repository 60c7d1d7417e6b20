// Primary keys on tables.
#include "index.h"

#include <tuple>

#include "table.h"
#include "table_memo.h"

namespace host {

// Gives a table file its primary key by building a second table and swapping it in. A catalog
// entry that already has the key ends the work early; otherwise the catalog is settled, the table
// opened and the field looked up. When the key differs, a builder gets the same layout with the
// new key, SQL copies the records in from the old file, and the builder's commit comes last, after
// each step that can fail on the data. The optional index record is written from a fresh count.
Status index_primary(const HostPaths& paths, std::string_view table_path, std::string_view field,
                     std::optional<std::string_view> to, Catalog& tables) {
    const std::string what = "Cannot index the table " + std::string(table_path);
    auto file = paths.resolve_file(table_path);
    if (!file) return Error{what, "its drive is not mapped"};
    // A table the run is writing, or wrote, keyed on the field already.
    if (!to) {
        const auto m = tables.records(*file);
        if (m && m->key) {
            for (const auto& f : m->layout)
                if (iequals(f.name, field)) {
                    if (f.name == *m->key) return {};
                    break;
                }
        }
    }
    (void)tables.settle();
    file = paths.resolve_file(table_path);
    auto t = Table::open(*file);
    if (!t) return t.status();
    int fi = t->field_index(field);
    if (fi < 0) return Error{what, "it has no field named " + std::string(field)};
    // Takes the layout's own spelling, not the caller's, and copies it because t is emptied before
    // the key is last used.
    const std::string key = t->layout()[static_cast<size_t>(fi)].name;
    if (!t->key() || *t->key() != key) {
        auto b = TableBuilder::create(*file, t->layout(), key);
        if (!b) return b.status();
        auto att = b->db().prepare("ATTACH ? AS src");
        if (!att) return Error{what, att.error().why};
        Status attached = att->bind_text(1, file->string());
        if (attached) attached = att->run();
        if (!attached) return Error{what, attached.error().why};
        std::string cols;
        for (const auto& f : t->layout())
            cols += (cols.empty() ? "" : ",") + sql::quote_ident(f.name);
        // Naming the columns on both sides pairs values by field. With fields A and B keyed on B,
        // both lists read A,B and the rows arrive sorted by B.
        Status s =
            b->db().exec("INSERT INTO main." + sql::quote_ident(b->sql_name()) + " (" + cols +
                         ") SELECT " + cols + " FROM src." + sql::quote_ident(t->sql_name()) +
                         " ORDER BY " + sql::quote_ident(key));
        if (!s) {
            auto why = s.error().why;
            // SQLite names the broken constraint in its message, which is turned into words about
            // the field.
            if (why.find("UNIQUE") != std::string::npos)
                why = "the field " + key + " holds the same value more than once";
            else if (why.find("NOT NULL") != std::string::npos)
                why = "the field " + key + " is blank in some record";
            return Error{what, why};
        }
        // The builder's database is closed by its commit, which lets go of src
        // whether or not this succeeds.
        std::ignore = b->db().exec("DETACH src");
        t = Table();  // close before the file is replaced
        if (auto c = b->commit(); !c) return c;
    }
    if (to) {
        auto ix = paths.resolve(*to);
        if (!ix)
            return Error{what,
                         "the drive of the index path " + std::string(*to) + " is not mapped"};
        // After a rebuild t no longer holds a table, so the count comes from the file now in
        // place.
        auto reopened = Table::open(*file);
        if (!reopened) return reopened.status();
        auto n = reopened->count();
        if (!n) return n.status();
        const Layout l = {{"Table", FieldType::Alpha, 255},
                          {"Field", FieldType::Alpha, 80},
                          {"Records", FieldType::Integer, 0}};
        return write_table(*ix, l,
                           {{file->filename().string(), key, static_cast<double>(n.value())}});
    }
    return {};
}

}  // namespace host
