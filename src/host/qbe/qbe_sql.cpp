// The QBE translator.
//
// The tables that give the answer's fields (or the deleted table) are joined
// in FROM. Every other table only has to take part in some combination, so it
// becomes an EXISTS: evaluated once when no example element links it to the
// joined tables; through its own unique index when the links cover one; and
// otherwise against a temporary copy of its distinct linked values with an
// index on them. Each lookup then finds at most one row, whatever the data.
#include "qbe_sql.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <utility>

namespace host::qbe {

namespace {

struct Sql {
    std::string text;
    std::vector<Value> params;

    void add(const Sql& o) {
        text += o.text;
        params.insert(params.end(), o.params.begin(), o.params.end());
    }
};

Sql join_and(const std::vector<Sql>& parts) {
    Sql s;
    if (parts.empty()) {
        s.text = "1";
        return s;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) s.text += " AND ";
        s.add(parts[i]);
    }
    return s;
}

struct Link {
    FieldOcc a, b;  // a IS b
};

// A band between two fields: `field` agrees with `value` (band_sql).
struct BandLink {
    FieldOcc field, value;
    std::vector<Interval> ranges;

    // The same band seen from `value`'s side.
    BandLink flipped() const { return {value, field, reversed(ranges)}; }
};

class Translator {
  public:
    Translator(const BoundQuery& q, std::string delete_schema)
        : q_(q),
          n_(static_cast<int>(q.instances.size())),
          delete_schema_(std::move(delete_schema)) {}

    Plan run(const std::string& answer_table) {
        schemas();
        merge_candidate();
        std::vector<bool> output(static_cast<size_t>(n_), false);
        if (q_.delete_instance >= 0) output[static_cast<size_t>(q_.delete_instance)] = true;
        for (const auto& c : q_.checked) output[static_cast<size_t>(c.instance)] = true;

        // Each element's occurrences are tied to one representative, taken from
        // the joined tables when the element stands in one of them.
        std::vector<Link> links;
        for (const auto& occs : q_.elements) {
            FieldOcc rep = occs[0];
            for (const auto& o : occs)
                if (output[static_cast<size_t>(o.instance)]) {
                    rep = o;
                    break;
                }
            for (const auto& o : occs)
                if (!(o == rep)) links.push_back({o, rep});
        }

        // A band compares with its element's value where the joined tables hold
        // it, if they do.
        std::vector<BandLink> bands;
        for (const auto& b : q_.bands) {
            FieldOcc ref = b.refs[0];
            for (const auto& o : b.refs)
                if (output[static_cast<size_t>(o.instance)]) {
                    ref = o;
                    break;
                }
            bands.push_back({b.at, ref, b.ranges});
        }

        // The other tables fall into groups linked among themselves.
        std::vector<int> parent(static_cast<size_t>(n_));
        std::iota(parent.begin(), parent.end(), 0);
        auto find = [&](int x) {
            while (parent[static_cast<size_t>(x)] != x) x = parent[static_cast<size_t>(x)];
            return x;
        };
        for (const auto& l : links)
            if (!output[static_cast<size_t>(l.a.instance)] &&
                !output[static_cast<size_t>(l.b.instance)])
                parent[static_cast<size_t>(find(l.a.instance))] = find(l.b.instance);
        for (const auto& l : bands)
            if (!output[static_cast<size_t>(l.field.instance)] &&
                !output[static_cast<size_t>(l.value.instance)])
                parent[static_cast<size_t>(find(l.field.instance))] = find(l.value.instance);
        bands_ = bands;

        std::vector<Sql> outer =
            conditions_where([&](int i) { return output[static_cast<size_t>(i)]; });
        for (const auto& l : links)
            if (output[static_cast<size_t>(l.a.instance)] &&
                output[static_cast<size_t>(l.b.instance)])
                outer.push_back(link(l));
        for (const auto& l : bands)
            if (output[static_cast<size_t>(l.field.instance)] &&
                output[static_cast<size_t>(l.value.instance)])
                outer.push_back(band(l));

        std::map<int, std::vector<int>> groups;
        for (int i = 0; i < n_; ++i)
            if (!output[static_cast<size_t>(i)]) groups[find(i)].push_back(i);
        if (q_.delete_instance >= 0)
            if (auto plan = driven_delete(groups, links, outer, output)) return std::move(*plan);
        for (auto& [root, members] : groups) outer.push_back(exists(members, links, output));

        Sql where = join_and(outer);
        if (q_.delete_instance >= 0) {
            const auto& t = q_.instances[static_cast<size_t>(q_.delete_instance)];
            plan_.delete_table = delete_schema_ + "." + sql::quote_ident(t.sql_table);
            plan_.delete_alias = alias(q_.delete_instance);
            plan_.delete_condition = SqlStep{where.text, where.params};
            plan_.main.sql = "DELETE FROM " + plan_.delete_table + " AS " + plan_.delete_alias +
                             " WHERE " + where.text;
        } else {
            std::string cols, sel, order;
            for (size_t i = 0; i < q_.checked.size(); ++i) {
                const char* sep = i ? ", " : "";
                cols.append(sep).append(sql::quote_ident(q_.answer_layout[i].name));
                sel.append(sep);
                sel.append(column(q_.checked[i]));
                order.append(sep).append(std::to_string(i + 1));
            }
            std::string from, examined;
            for (int i = 0; i < n_; ++i)
                if (output[static_cast<size_t>(i)]) {
                    from += (from.empty() ? "" : ", ") + from_item(i);
                    examined += (examined.empty() ? "" : ", ") + column(FieldOcc{i, 0});
                }
            plan_.main.sql = "INSERT INTO main." + sql::quote_ident(answer_table) + " (" + cols +
                             ") SELECT DISTINCT " + sel + " FROM " + from + " WHERE (" +
                             where.text + ") AND " + k_examined_fn + "(" + examined +
                             ") ORDER BY " + order;
        }
        plan_.main.params = where.params;
        return std::move(plan_);
    }

  private:
    void schemas() {
        std::map<std::filesystem::path, std::string> by_file;
        if (q_.delete_instance >= 0) {
            const auto& file = q_.instances[static_cast<size_t>(q_.delete_instance)].file;
            by_file[file] = delete_schema_;
            if (delete_schema_ != "main") plan_.attach.emplace_back(delete_schema_, file);
        }
        for (const auto& inst : q_.instances) {
            auto it = by_file.find(inst.file);
            if (it == by_file.end()) {
                std::string s = "s";
                s += std::to_string(plan_.attach.size());
                plan_.attach.emplace_back(s, inst.file);
                it = by_file.emplace(inst.file, s).first;
            }
            schema_.push_back(it->second);
        }
    }

    static std::string alias(int i) {
        std::string s = "a";
        s += std::to_string(i);
        return s;
    }

    const Field& field(FieldOcc o) const {
        return q_.instances[static_cast<size_t>(o.instance)].layout[static_cast<size_t>(o.field)];
    }

    std::string column(FieldOcc o) const {
        return alias(o.instance) + "." + sql::quote_ident(field(o).name);
    }

    std::string from_item(int i) const {
        return schema_[static_cast<size_t>(i)] + "." +
               sql::quote_ident(q_.instances[static_cast<size_t>(i)].sql_table) + " AS " + alias(i);
    }

    Sql condition(const BoundCondition& c) const {
        Sql s;
        const std::string col = column(c.at);
        switch (c.kind) {
            case Condition::Kind::Blank:
                s.text = col + (c.negated ? " IS NOT NULL" : " IS NULL");
                break;
            case Condition::Kind::Pattern:
                // A blank field matches no pattern, so "not" a pattern includes it.
                s.text = c.negated ? "(" + col + " GLOB ?) IS NOT 1" : col + " GLOB ?";
                s.params.emplace_back(c.glob);
                break;
            case Condition::Kind::Compare: {
                const char* op = " IS ";
                if (c.negated || c.op == CompareOp::Ne) {
                    op = " IS NOT ";
                } else {
                    switch (c.op) {
                        case CompareOp::Lt:
                            op = " < ";
                            break;
                        case CompareOp::Le:
                            op = " <= ";
                            break;
                        case CompareOp::Gt:
                            op = " > ";
                            break;
                        case CompareOp::Ge:
                            op = " >= ";
                            break;
                        default:
                            break;
                    }
                }
                s.text = col + op + "?";
                s.params.push_back(c.value);
                break;
            }
        }
        return s;
    }

    Sql link(const Link& l) const { return Sql{column(l.a) + " IS " + column(l.b), {}}; }

    Sql band(const BandLink& l, const std::string& field_sql = {}) const {
        Sql s;
        s.text = band_sql(field_sql.empty() ? column(l.field) : field_sql, column(l.value),
                          l.ranges, s.params);
        return s;
    }

    // The conditions of the instances that `in` accepts, one per entry: its
    // groups joined by OR, the conditions of a group by AND.
    template <class Pred>
    std::vector<Sql> conditions_where(Pred in) const {
        std::vector<Sql> out;
        const auto& cs = q_.conditions;
        for (size_t i = 0; i < cs.size();) {
            size_t end = i;
            while (end < cs.size() && cs[end].entry == cs[i].entry) ++end;
            if (!in(cs[i].at.instance)) {
                i = end;
                continue;
            }
            if (cs[end - 1].group == cs[i].group) {
                for (size_t k = i; k < end; ++k) out.push_back(condition(cs[k]));
            } else {
                Sql any{"(", {}};
                for (size_t k = i; k < end;) {
                    size_t g = k;
                    std::vector<Sql> all;
                    while (g < end && cs[g].group == cs[k].group) all.push_back(condition(cs[g++]));
                    if (k > i) any.text += " OR ";
                    any.text += "(";
                    any.add(join_and(all));
                    any.text += ")";
                    k = g;
                }
                any.text += ")";
                out.push_back(std::move(any));
            }
            i = end;
        }
        return out;
    }

    Sql exists(const std::vector<int>& members, const std::vector<Link>& links,
               const std::vector<bool>& output) {
        auto in_group = [&](int i) {
            return std::find(members.begin(), members.end(), i) != members.end();
        };
        std::vector<Sql> inner = conditions_where(in_group);
        std::vector<Link> corr;  // a in the group, b in the joined tables
        for (const auto& l : links) {
            bool a = in_group(l.a.instance), b = in_group(l.b.instance);
            if (a && b) inner.push_back(link(l));
            if (a && output[static_cast<size_t>(l.b.instance)]) corr.push_back(l);
            if (b && output[static_cast<size_t>(l.a.instance)]) corr.push_back({l.b, l.a});
        }
        std::vector<BandLink> band_corr;  // field in the group, value in the joined tables
        for (const auto& l : bands_) {
            bool a = in_group(l.field.instance), b = in_group(l.value.instance);
            if (a && b) inner.push_back(band(l));
            if (a && output[static_cast<size_t>(l.value.instance)]) band_corr.push_back(l);
            if (b && output[static_cast<size_t>(l.field.instance)])
                band_corr.push_back(l.flipped());
        }
        std::string from, names;
        for (int m : members) {
            from += (from.empty() ? "" : ", ") + from_item(m);
            names += (names.empty() ? "" : ", ") + q_.instances[static_cast<size_t>(m)].host_name;
        }
        Sql s;
        if (corr.empty() && band_corr.empty()) {
            plan_.notes.push_back(names + ": EXISTS, evaluated once (no example element links it)");
            s.text = "EXISTS (SELECT 1 FROM " + from + " WHERE ";
            s.add(join_and(inner));
            s.text += ")";
            return s;
        }
        if (members.size() == 1 && covered_by_unique_key(members[0], corr)) {
            plan_.notes.push_back(names + ": EXISTS through its own unique index");
            for (const auto& l : corr) inner.push_back(link(l));
            for (const auto& l : band_corr) inner.push_back(band(l));
            s.text = "EXISTS (SELECT 1 FROM " + from + " WHERE ";
            s.add(join_and(inner));
            s.text += ")";
            return s;
        }
        // A temporary copy of the distinct linked values, with an index on them.
        std::vector<FieldOcc> kcols;
        for (const auto& l : corr)
            if (std::find(kcols.begin(), kcols.end(), l.a) == kcols.end()) kcols.push_back(l.a);
        // Banded fields last, so that the index narrows the equal fields first
        // and then ranges over the band.
        for (const auto& l : band_corr)
            if (std::find(kcols.begin(), kcols.end(), l.field) == kcols.end())
                kcols.push_back(l.field);
        const std::string k = "k" + std::to_string(plan_.prepare.size() / 3);
        std::string decl, sel, idx;
        std::string fields;
        for (size_t i = 0; i < kcols.size(); ++i) {
            const std::string c = "c" + std::to_string(i);
            decl += (i ? ", " : "") + c + " " + declared_type(field(kcols[i]));
            sel += (i ? ", " : "") + column(kcols[i]);
            idx += (i ? ", " : "") + c;
            fields += (i ? ", " : "") + field(kcols[i]).name;
        }
        plan_.notes.push_back(names + ": EXISTS on a temporary index of its distinct " + fields);
        plan_.prepare.push_back({"CREATE TEMP TABLE " + k + " (" + decl + ")", {}});
        Sql fill{"INSERT INTO temp." + k + " SELECT DISTINCT " + sel + " FROM " + from + " WHERE ",
                 {}};
        fill.add(join_and(inner));
        plan_.prepare.push_back({fill.text, fill.params});
        plan_.prepare.push_back({"CREATE INDEX temp." + k + "_i ON " + k + " (" + idx + ")", {}});
        std::vector<Sql> match;
        for (const auto& l : corr) {
            size_t i =
                static_cast<size_t>(std::find(kcols.begin(), kcols.end(), l.a) - kcols.begin());
            match.push_back({"temp." + k + ".c" + std::to_string(i) + " IS " + column(l.b), {}});
        }
        auto temp_col = [&](FieldOcc f) {
            return "temp." + k + ".c" +
                   std::to_string(std::find(kcols.begin(), kcols.end(), f) - kcols.begin());
        };
        if (band_corr.size() == 1) {
            // One lookup per range, and one for blank against blank, each a seek
            // on the index (the equal fields, then a range of the banded one):
            // an OR of the ranges inside one lookup would scan every record
            // with the equal fields.
            const BandLink& l = band_corr[0];
            const std::string col = temp_col(l.field);
            std::vector<Sql> ways;
            ways.push_back({col + " IS NULL AND " + column(l.value) + " IS NULL", {}});
            for (const auto& r : l.ranges) {
                Sql w;
                w.text = range_sql(col, column(l.value), r, w.params);
                ways.push_back(std::move(w));
            }
            s.text = "(";
            for (size_t i = 0; i < ways.size(); ++i) {
                std::vector<Sql> all = match;
                all.push_back(ways[i]);
                s.text +=
                    (i ? " OR " : "") + std::string("EXISTS (SELECT 1 FROM temp.") + k + " WHERE ";
                s.add(join_and(all));
                s.text += ")";
            }
            s.text += ")";
            return s;
        }
        for (const auto& l : band_corr) match.push_back(band(l, temp_col(l.field)));
        s.text = "EXISTS (SELECT 1 FROM temp." + k + " WHERE ";
        s.add(join_and(match));
        s.text += ")";
        return s;
    }

    // A delete whose links to one other table cover the deleted table's own
    // unique index is driven from that other table: each of its records finds
    // at most one record to delete through the index, and no copy is built.
    std::optional<Plan> driven_delete(const std::map<int, std::vector<int>>& groups,
                                      const std::vector<Link>& links, std::vector<Sql> outer,
                                      const std::vector<bool>& output) {
        const int d = q_.delete_instance;
        const auto& target = q_.instances[static_cast<size_t>(d)];
        int other = -1;
        std::vector<Link> corr;  // a in the other table, b in the deleted one
        for (const auto& [root, members] : groups) {
            bool linked = false;
            for (const auto& l : links) {
                bool a = std::count(members.begin(), members.end(), l.a.instance) > 0;
                bool b = std::count(members.begin(), members.end(), l.b.instance) > 0;
                if ((a && l.b.instance == d) || (b && l.a.instance == d)) linked = true;
                if (a && l.b.instance == d) corr.push_back(l);
                if (b && l.a.instance == d) corr.push_back({l.b, l.a});
            }
            if (!linked) continue;
            if (other >= 0 || members.size() != 1) return std::nullopt;
            other = members[0];
        }
        if (other < 0) return std::nullopt;
        // Bands go with the subquery only when they stand between its two tables.
        for (const auto& l : bands_) {
            const int f = l.field.instance, v = l.value.instance;
            if (!((f == d && v == other) || (f == other && v == d) || (f == d && v == d)))
                return std::nullopt;
        }
        bool covered = false;
        for (const auto& key : target.unique_keys) {
            bool all = true;
            for (int f : key) {
                bool found = false;
                for (const auto& l : corr) found = found || l.b.field == f;
                all = all && found;
            }
            covered = covered || all;
        }
        if (!covered) return std::nullopt;

        // `outer` holds the deleted table's own conditions; the subquery takes
        // them, with the other table's and the links.
        std::vector<Sql> inner = std::move(outer);
        for (auto& c : conditions_where([&](int i) { return i == other; }))
            inner.push_back(std::move(c));
        for (const auto& l : links) {
            bool a = l.a.instance == other || l.a.instance == d;
            bool b = l.b.instance == other || l.b.instance == d;
            if (a && b) inner.push_back(link(l));
        }
        for (const auto& l : bands_)
            if (l.field.instance != l.value.instance) inner.push_back(band(l));
        // Records are named by rowid, or by a one-field primary key without rowid.
        std::string rk = "rowid";
        if (target.without_rowid) {
            if (target.primary_key < 0) return std::nullopt;
            rk = sql::quote_ident(field({d, target.primary_key}).name);
        }
        plan_.notes.push_back(q_.instances[static_cast<size_t>(other)].host_name +
                              ": drives the delete through the deleted table's unique index");
        Sql where{alias(d) + "." + rk + " IN (SELECT " + alias(d) + "." + rk + " FROM " +
                      from_item(other) + ", " + from_item(d) + " WHERE ",
                  {}};
        where.add(join_and(inner));
        where.text += ")";
        for (const auto& [root, members] : groups)
            if (std::count(members.begin(), members.end(), other) == 0) {
                where.text += " AND ";
                where.add(exists(members, links, output));
            }
        plan_.main.sql = "DELETE FROM " + delete_schema_ + "." +
                         sql::quote_ident(target.sql_table) + " AS " + alias(d) + " WHERE " +
                         where.text;
        plan_.main.params = where.params;
        return std::move(plan_);
    }

    // The merge applies to two tables of different files, no conditions, and
    // elements that each link one field of one table to one of the other, of
    // the same kind (text with text, number with number), one of them the
    // drive's primary key.
    void merge_candidate() {
        if (n_ != 2 || !q_.conditions.empty()) return;
        const auto& i0 = q_.instances[0];
        const auto& i1 = q_.instances[1];
        if (i0.file == i1.file) return;
        MergePlan m;
        m.is_delete = q_.delete_instance >= 0;
        if (m.is_delete) {
            m.drive = q_.delete_instance;
        } else {
            if (q_.checked.empty()) return;
            m.drive = q_.checked[0].instance;
            for (const auto& c : q_.checked) {
                if (c.instance != m.drive) return;
                m.output.push_back(c.field);
            }
        }
        m.other = 1 - m.drive;
        const auto& d = q_.instances[static_cast<size_t>(m.drive)];
        const auto& o = q_.instances[static_cast<size_t>(m.other)];
        if (!d.without_rowid || d.primary_key < 0) return;
        if (!m.is_delete && m.output.empty()) return;
        auto numeric = [](FieldType t) { return t != FieldType::Alpha; };
        std::vector<std::pair<int, int>> linked;  // (drive field, other field)
        for (const auto& occs : q_.elements) {
            if (occs.size() != 2 || occs[0].instance == occs[1].instance) return;
            const FieldOcc a = occs[0].instance == m.drive ? occs[0] : occs[1];
            const FieldOcc b = occs[0].instance == m.drive ? occs[1] : occs[0];
            if (numeric(field(a).type) != numeric(field(b).type)) return;
            linked.emplace_back(a.field, b.field);
        }
        // The key: the drive's primary key when it is linked. Otherwise a linked
        // field whose order, broken by the primary key, is the answer's order
        // (it leads the answer, the primary key follows), or for a delete any
        // linked field.
        int key = -1;
        for (size_t i = 0; i < linked.size(); ++i)
            if (linked[i].first == d.primary_key) key = static_cast<int>(i);
        if (key < 0) {
            for (size_t i = 0; i < linked.size() && key < 0; ++i) {
                const bool leads = !m.is_delete && m.output.size() >= 2 &&
                                   m.output[0] == linked[i].first && m.output[1] == d.primary_key;
                if (leads || m.is_delete) key = static_cast<int>(i);
            }
            if (key < 0) return;
            m.drive_key_unique = false;
            m.drive_primary = d.primary_key;
        } else if (!m.is_delete && m.output[0] != d.primary_key) {
            // The answer is ordered by its fields: key order only when the key leads.
            return;
        }
        for (size_t i = 0; i < linked.size(); ++i) {
            if (static_cast<int>(i) == key) {
                m.drive_key = linked[i].first;
                m.other_key = linked[i].second;
            } else {
                m.checks.push_back(linked[i]);
            }
        }
        for (const auto& b : q_.bands) {
            // The band compares with the element's value in the other table.
            const FieldOcc* ref = nullptr;
            for (const auto& r : b.refs)
                if (r.instance != b.at.instance && !ref) ref = &r;
            if (!ref) return;
            if (b.at.instance == m.drive)
                m.bands.push_back({b.at.field, ref->field, b.ranges});
            else
                m.bands.push_back({ref->field, b.at.field, reversed(b.ranges)});
        }
        if (m.drive_key < 0) return;
        if (o.without_rowid) {
            m.other_sorted = o.primary_key != m.other_key;
        } else if (m.is_delete) {
            m.other_by_rowid = true;
        } else {
            m.other_sorted = true;
        }
        // A delete driven by runs of equal values meets the answer of an
        // earlier query, which is in the order of its first field; anything
        // else is left to the SQL plan.
        if (!m.drive_key_unique && m.is_delete && (!m.other_by_rowid || m.other_key != 0)) return;
        const std::string key_name = field({m.drive, m.drive_key}).name;
        plan_.merge_note =
            o.host_name + ": merged with " + d.host_name + " in " + key_name + " order" +
            (m.drive_key_unique ? "" : " (runs of equal " + key_name + ")") +
            (m.other_by_rowid ? " (read in rowid order, which must be sorted)" : "") +
            (m.other_sorted ? " (sorted)" : "") + (m.is_delete ? ", the survivors rebuilt" : "");
        plan_.merge = std::move(m);
    }

    bool covered_by_unique_key(int inst, const std::vector<Link>& corr) const {
        for (const auto& key : q_.instances[static_cast<size_t>(inst)].unique_keys) {
            bool all = true;
            for (int f : key) {
                bool found = false;
                for (const auto& l : corr) found = found || l.a.field == f;
                all = all && found;
            }
            if (all) return true;
        }
        return false;
    }

    const BoundQuery& q_;
    const int n_;
    const std::string delete_schema_;
    std::vector<BandLink> bands_;
    std::vector<std::string> schema_;
    Plan plan_;
};

}  // namespace

Plan translate(const BoundQuery& q, const std::string& answer_table,
               const std::string& delete_schema) {
    return Translator(q, delete_schema).run(answer_table);
}

}  // namespace host::qbe
