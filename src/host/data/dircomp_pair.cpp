// DIRCOMP.DB's first record.
#include "dircomp_pair.h"

#include <string>

namespace host {

namespace {

constexpr const char* k_pair_table = ":work:DIRCOMP.DB";

// A directory as the pair stores it: blank when there is none.
Value pair_value(std::string_view s) {
    if (s.empty()) return std::monostate{};
    return std::string(s);
}

}  // namespace

Result<DirectoryPair> read_directory_pair(const HostPaths& paths) {
    auto file = paths.resolve_file(k_pair_table);
    if (!file) return Error{"Cannot read DIRCOMP.DB", "the working directory does not resolve"};
    auto t = Table::open(*file);
    if (!t) return t.error();
    auto rows = t->rows(0, 1);
    if (!rows) return rows.error();
    DirectoryPair pair;
    if (rows->empty()) return pair;
    const Row& rec = rows->front();
    const int one = t->field_index("Directory_one"), two = t->field_index("Directory_two");
    if (one >= 0) pair.one = rec[static_cast<size_t>(one)];
    if (two >= 0) pair.two = rec[static_cast<size_t>(two)];
    return pair;
}

Status write_directory_pair(const HostPaths& paths, std::string_view one, std::string_view two) {
    auto file = paths.resolve_file(k_pair_table);
    if (!file) return Error{"Cannot post the directory pair", "no working directory"};
    // The same pair again, read from the file as this program writes it,
    // leaves it alone without opening it.
    if (auto r = only_record(*file, dircomp_layout());
        r && r->size() == 2 && (*r)[0] == pair_value(one) && (*r)[1] == pair_value(two))
        return {};
    auto t = Table::open(*file, true);
    if (!t) return t.status();
    Row row(t->layout().size());
    const int i1 = t->field_index("Directory_one"), i2 = t->field_index("Directory_two");
    if (i1 < 0 || i2 < 0)
        return Error{"Cannot post the directory pair to " + file->string(),
                     "the table has no Directory_one or Directory_two field"};
    auto first = t->rows(0, 1);
    if (!first) return first.status();
    const bool any = !first->empty();
    if (any) row = first->front();
    const Value v1 = pair_value(one), v2 = pair_value(two);
    // The same pair again (a comparison run once more) leaves the file alone.
    if (any && row[static_cast<size_t>(i1)] == v1 && row[static_cast<size_t>(i2)] == v2) return {};
    row[static_cast<size_t>(i1)] = v1;
    row[static_cast<size_t>(i2)] = v2;
    return any ? t->update_row(0, row) : t->append({row});
}

}  // namespace host
