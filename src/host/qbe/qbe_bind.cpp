// The QBE binder.
#include "qbe_bind.h"

#include <charconv>
#include <cmath>
#include <map>
#include <system_error>

#include "host/os/text.h"
#include "host/tables/table_memo.h"

namespace host::qbe {

namespace fs = std::filesystem;

namespace {

// Packs a position of the query text into the error, so a message can point at the line and column
// of the node that caused it. `what` says which action failed, `why` the reason.
Error at(Pos p, std::string what, std::string why) {
    return Error{std::move(what), std::move(why), p.line, p.column};
}

// A number as the text writes it: digits with an optional sign, point and
// exponent. Nothing else (no "inf", no hexadecimal, no spaces inside).
std::optional<double> read_number(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char c0 = s[0];
    // The first character is tested here because from_chars would also accept "inf" and "nan". A
    // sign gets past this test, so "-inf" is turned down later by isfinite.
    if (!(std::isdigit(static_cast<unsigned char>(c0)) || c0 == '-' || c0 == '+' || c0 == '.'))
        return std::nullopt;
    // from_chars takes a leading minus but no leading plus, so the plus is stepped over.
    const char* b = s.data() + (c0 == '+' ? 1 : 0);
    const char* e = s.data() + s.size();
    double d = 0;
    auto r = std::from_chars(b, e, d, std::chars_format::general);
    // Reading must end exactly at the end of the string: "12" gives 12, while "12a" stops at the
    // "a" and gives nothing. A number too large for a double comes back as an error code and gives
    // nothing either.
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(d)) return std::nullopt;
    return d;
}

// Lists the field sets whose values identify a row, each as field indexes into the layout. A table
// with its key in field 0 and a unique index over fields 1 and 2 gives {{0}, {1, 2}}. If a lookup
// fails, the keys found so far are returned; a shorter list claims less uniqueness, not more.
std::vector<std::vector<int>> unique_keys_of(Table& t) {
    std::vector<std::vector<int>> keys;
    if (t.key()) keys.push_back({t.field_index(*t.key())});
    auto list = t.db().prepare("SELECT name FROM pragma_index_list(?) WHERE \"unique\" = 1");
    if (!list || !list->bind_text(1, t.sql_name())) return keys;
    std::vector<std::string> names;
    for (auto r = list->step(); r && r.value(); r = list->step())
        names.push_back(list->column_text(0));
    for (const auto& n : names) {
        auto info = t.db().prepare("SELECT name FROM pragma_index_info(?)");
        if (!info || !info->bind_text(1, n)) continue;
        std::vector<int> cols;
        bool ok = true;
        for (auto r = info->step(); r && r.value(); r = info->step()) {
            // SQLite reports a null column name for an index part that is not a plain column. One
            // such part drops the whole index: the remaining columns alone need not be unique.
            int i = info->column_is_null(0) ? -1 : t.field_index(info->column_text(0));
            if (i < 0) ok = false;  // an index on an expression
            cols.push_back(i);
        }
        if (ok && !cols.empty()) keys.push_back(cols);
    }
    return keys;
}

std::string field_list(const Layout& l) {
    std::string s;
    for (const auto& f : l) s += (s.empty() ? "" : ", ") + f.name;
    return s;
}

}  // namespace

// Turns the pieces of a pattern into an SQLite GLOB pattern. The text "a*" followed by ".." and
// "@" becomes "a[*]*?".
std::string glob_pattern(const std::vector<PatternPiece>& pieces) {
    std::string g;
    for (const auto& p : pieces) {
        switch (p.kind) {
            case PatternPiece::Kind::AnyRun:
                g += '*';
                break;
            case PatternPiece::Kind::OneChar:
                g += '?';
                break;
            case PatternPiece::Kind::Text:
                for (char c : p.text) {
                    // These three characters have a meaning in GLOB, so a literal one is put in
                    // brackets as a set of one character. A lone "]" means itself outside a set
                    // and needs no such care.
                    if (c == '*' || c == '?' || c == '[') {
                        g += '[';
                        g += c;
                        g += ']';
                    } else {
                        g += c;
                    }
                }
                break;
        }
    }
    return g;
}

// Resolves the names in the tree against real tables and returns at the first mistake, with its
// position. The tables are bound first, which collects conditions, checked fields and example
// elements. The elements are linked after that, since one may be named before the row that holds
// it. Last comes the answer table, which a delete query does not reach.
Result<BoundQuery> bind(const Query& q, const HostPaths& paths, Catalog& tables) {
    BoundQuery b;
    b.query_pos = q.query_pos;
    // Keyed by the lower-cased name, so _F1 and _f1 are one element. The map sorts by name;
    // element_order keeps the order of first appearance for the result.
    std::map<std::string, std::vector<FieldOcc>> elements;
    std::vector<std::string> element_order;
    const Pos* first_check = nullptr;
    // Bands with the key of their element and where it is first named.
    std::vector<std::pair<std::string, Element>> band_elements;
    // Numbers the entries across the whole query. Group numbers start again at 0 in each entry, so
    // a condition's group is meaningful only together with this number.
    int entry_no = 0;

    for (size_t ti = 0; ti < q.tables.size(); ++ti) {
        const TableBlock& tb = *q.tables[ti];
        const int inst = static_cast<int>(ti);
        // Where the name points, before its letter case is looked up.
        auto file = paths.resolve(tb.name);
        if (!file)
            return at(tb.name_pos, "Cannot find the table " + tb.name,
                      "its drive is not mapped (give it with --drive)");
        BoundInstance bi;
        bi.host_name = tb.name;
        bi.pos = tb.name_pos;
        // A table the run is still writing is bound as it will be: a table
        // built by TableBuilder from its layout and key, nothing else (the
        // catalog matches its name in any letter case).
        auto pend = tables.find(*file);
        // Stays null when the pending file has no table description; the branch below then waits
        // for the file and looks again.
        std::shared_ptr<const MemoTable> known = pend.pending ? pend.table : nullptr;
        fs::path known_file = pend.file;
        if (!pend.pending || !pend.table) {
            // Found by name once it is in place: looked up only now, after
            // any replacement of it has been renamed into place (the file, or
            // its letter case, may exist only since).
            if (pend.pending) (void)tables.settle();
            file = paths.resolve_file(tb.name);
            // One the run wrote, and unchanged since, is bound the same way,
            // without opening it.
            if (file) known = tables.records(*file), known_file = *file;
        }
        if (known) {
            bi.memo = known;
            const MemoTable& m = *known;
            bi.file = known_file;
            bi.sql_table = table_sql_name(known_file);
            bi.layout = m.layout;
            for (size_t f = 0; f < m.layout.size(); ++f)
                if (m.key && m.layout[f].name == *m.key) bi.primary_key = static_cast<int>(f);
            // The key is the sole unique key here, as a table built from a layout and key has no
            // other index.
            if (bi.primary_key >= 0) bi.unique_keys = {{bi.primary_key}};
            bi.without_rowid = m.key.has_value();
        } else {
            std::error_code ec;
            if (!fs::exists(*file, ec))
                return at(tb.name_pos, "Unknown table " + tb.name,
                          "there is no table " + file->string());
            auto t = Table::open(*file);
            if (!t) return at(tb.name_pos, "Cannot use the table " + tb.name, t.error().text());
            bi.file = *file;
            bi.sql_table = t->sql_name();
            bi.layout = t->layout();
            bi.unique_keys = unique_keys_of(*t);
            bi.primary_key = t->key() ? t->field_index(*t->key()) : -1;
            // Preparing this statement is the whole test: SQLite refuses to compile it when the
            // table has no rowid. It is not run, so no row is read.
            bi.without_rowid = !t->db().prepare("SELECT rowid FROM " +
                                                sql::quote_ident(t->sql_name()) + " LIMIT 0");
        }
        bi.is_delete = tb.op == RowOp::Delete;
        if (bi.is_delete) {
            // delete_instance is negative until a delete row is met, then holds that table's index
            // in the query.
            if (b.delete_instance >= 0)
                return at(tb.op_pos, "Cannot carry out the query",
                          "it has two delete rows; a query deletes from one table");
            b.delete_instance = inst;
        }
        for (size_t c = 0; c < tb.fields.size(); ++c) {
            const FieldRef& fr = tb.fields[c];
            int fi = -1;
            for (size_t f = 0; f < bi.layout.size() && fi < 0; ++f)
                if (iequals(bi.layout[f].name, fr.name)) fi = static_cast<int>(f);
            if (fi < 0)
                return at(fr.pos, "Unknown field " + fr.name,
                          "the table " + tb.name + " has no field " + fr.name +
                              "; its fields are " + field_list(bi.layout));
            const Field& field = bi.layout[static_cast<size_t>(fi)];
            // Entries and header fields run in parallel, one entry per field, so the column index
            // serves both.
            const Entry& e = *tb.entries[c];
            // The instance index is valid in b.instances only once this table has been appended at
            // the end of the loop body.
            const FieldOcc occ{inst, fi};
            if (e.check) {
                b.checked.push_back(occ);
                if (!first_check) first_check = &e.check_pos;
            }
            if (e.element) {
                std::string key = ascii_lower(e.element->name);
                if (!elements.count(key)) element_order.push_back(key);
                elements[key].push_back(occ);
            }
            const std::string what = "Cannot use the entry \"" + e.raw + "\" under " + fr.name;
            ++entry_no;
            // A single comparison with an element makes the whole entry a band. Every condition
            // must then compare with that same element, so ">= _t - 2, <= 5" is refused.
            const Condition* with_element = nullptr;
            for (const auto& cp : e.conditions)
                if (cp->element && !with_element) with_element = cp.get();
            if (with_element) {
                const std::string key = ascii_lower(with_element->element->name);
                std::vector<std::vector<OffsetComparison>> groups;
                for (const auto& cp : e.conditions) {
                    const Condition& cnd = *cp;
                    if (!cnd.element || ascii_lower(cnd.element->name) != key)
                        return at(cnd.pos, what,
                                  "an entry that compares with the example element " +
                                      with_element->element->name +
                                      " holds such comparisons only, all with that element");
                    if (!compares_with_element(cnd.op))
                        return at(cnd.pos, what,
                                  "only =, >= and <= compare with an example element");
                    if (field.type == FieldType::Alpha)
                        return at(cnd.pos, what,
                                  fr.name +
                                      " is an alphanumeric field; a comparison with an "
                                      "example element applies to a number field");
                    double offset = 0;
                    if (!cnd.offset.empty()) {
                        auto d = read_number(cnd.offset);
                        if (!d) return at(cnd.pos, what, cnd.offset + " is not a number");
                        // The sign is stored apart from the digits: ">= _t - 2" becomes Ge with
                        // offset -2.
                        offset = cnd.offset_negative ? -*d : *d;
                    }
                    if (groups.size() <= static_cast<size_t>(cnd.group))
                        groups.resize(static_cast<size_t>(cnd.group) + 1);
                    groups[static_cast<size_t>(cnd.group)].push_back({cnd.op, offset});
                }
                BoundBand band;
                band.at = occ;
                // Each group joined by "or" gives one range of field minus element value. ">= _t -
                // 2, <= _t + 2 or = _t + 10" gives -2 to 2 and 10 to 10. A group number without
                // comparisons adds no range.
                for (const auto& g : groups)
                    if (!g.empty()) band.ranges.push_back(interval_of(g));
                b.bands.push_back(std::move(band));
                // Pushed in step with b.bands, so that the same index finds a band's element once
                // the tables are done.
                band_elements.emplace_back(key, *with_element->element);
                continue;
            }
            for (const auto& cp : e.conditions) {
                const Condition& cnd = *cp;
                BoundCondition bc;
                bc.at = occ;
                bc.kind = cnd.kind;
                bc.negated = cnd.negated;
                bc.op = cnd.op;
                bc.entry = entry_no;
                bc.group = cnd.group;
                if (cnd.kind == Condition::Kind::Pattern) {
                    if (field.type != FieldType::Alpha)
                        return at(cnd.pos, what,
                                  fr.name +
                                      " is a number field; a pattern applies to an "
                                      "alphanumeric field");
                    bc.glob = glob_pattern(cnd.pieces);
                } else if (cnd.kind == Condition::Kind::Compare) {
                    if (field.type == FieldType::Alpha) {
                        // An alphanumeric field takes the characters as they stand, so 12 and "12"
                        // mean the same text here.
                        bc.value = cnd.value.text;
                    } else {
                        // Quotes mark a text, so "12" in quotes is refused under a number field
                        // although its characters would read as a number.
                        auto d = cnd.value.quoted ? std::nullopt : read_number(cnd.value.text);
                        if (!d)
                            return at(cnd.value.pos, what,
                                      fr.name + " is a number field and " + cnd.value.to_string() +
                                          " is not a number");
                        bc.value = *d;
                    }
                }
                b.conditions.push_back(std::move(bc));
            }
        }
        b.instances.push_back(std::move(bi));
    }

    // An element links fields only when it stands in at least two entries. One that stands in a
    // single entry is left out here but can still supply the value for a band below.
    for (const auto& k : element_order)
        if (elements[k].size() >= 2) b.elements.push_back(elements[k]);
    for (size_t i = 0; i < b.bands.size(); ++i) {
        const auto& [key, element] = band_elements[i];
        auto it = elements.find(key);
        if (it == elements.end())
            return at(element.pos, "Cannot use the example element " + element.name,
                      "it stands in no entry of its own, so it has no value to compare with");
        b.bands[i].refs = it->second;
    }

    if (b.delete_instance >= 0) {
        if (first_check)
            return at(*first_check, "Cannot carry out the query",
                      "Check has no place in a query with a delete row (a delete query writes "
                      "no answer)");
        // A delete query ends here: an ANSWER: line, if there is one, is not looked at, and the
        // answer fields stay unset.
        return b;
    }
    if (b.checked.empty())
        return at(q.query_pos, "Cannot carry out the query",
                  "it checks no field and has no delete row, so it asks for nothing; check the "
                  "fields of the answer");
    if (!q.answer)
        return at(q.query_pos, "Cannot carry out the query",
                  "it has no ANSWER: line naming the table for its answer");
    b.answer_host = *q.answer;
    b.answer_pos = q.answer_pos;
    auto af = paths.resolve(*q.answer);
    if (!af)
        return at(q.answer_pos, "Cannot write the answer table " + *q.answer,
                  "its drive is not mapped (give it with --drive)");
    // A table this process is writing there, or wrote and is unchanged, is a
    // table: it need not be opened to tell.
    bool ours = false;
    if (const auto pend = tables.find(*af); pend.pending && pend.table) {
        af = pend.file;
        ours = true;
    } else {
        // Looked up by name then, as the tables above.
        if (pend.pending) (void)tables.settle();
        af = paths.resolve_file(*q.answer);
    }
    // An answer replaces a file: only where the program keeps its tables.
    if (!paths.within_reach(*af))
        return at(q.answer_pos, "Cannot write the answer table " + *q.answer,
                  af->string() + " is outside the working directory and the mapped drives");
    std::error_code ec;
    if (fs::is_directory(*af, ec))
        return at(q.answer_pos, "Cannot write the answer table " + *q.answer,
                  af->string() + " is a directory");
    b.answer_file = *af;

    for (const auto& occ : b.checked) {
        Field f =
            b.instances[static_cast<size_t>(occ.instance)].layout[static_cast<size_t>(occ.field)];
        // Field names in the answer must differ regardless of letter case, so repeats get a
        // number. Checked fields Name, name and Name become Name, name_2 and Name_3: the third
        // tries Name_2 first, which clashes with name_2.
        std::string base = f.name;
        for (int n = 2;; ++n) {
            bool clash = false;
            for (const auto& g : b.answer_layout)
                clash = clash || ascii_lower(g.name) == ascii_lower(f.name);
            if (!clash) break;
            f.name = base + "_" + std::to_string(n);
        }
        b.answer_layout.push_back(std::move(f));
    }
    // The tests run from cheap to costly, and the file is opened only when nothing else has
    // settled the matter. A file that does not exist yet passes.
    if (!ours && fs::exists(*af, ec) && !tables.records(*af) && !Table::open(*af))
        return at(q.answer_pos, "Cannot write the answer table " + *q.answer,
                  af->string() + " is a file that is not a table; the answer would overwrite it");
    return b;
}

}  // namespace host::qbe
