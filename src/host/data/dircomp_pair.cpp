// DIRCOMP.DB's first record.
#include "dircomp_pair.h"

#include <optional>
#include <string>
#include <sys/stat.h>

#include "os.h"
#include "table_writes.h"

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
    const std::string what = "Cannot post the directory pair to " + file->string();
    const Value v1 = pair_value(one), v2 = pair_value(two);
    std::optional<Row> first;
    bool as_written = false;
    {
        // Read first, so that the same pair again (a comparison run once more)
        // leaves the file alone, even one this user may not write.
        auto t = Table::open(*file);
        if (!t) return t.status();
        const int i1 = t->field_index("Directory_one"), i2 = t->field_index("Directory_two");
        if (i1 < 0 || i2 < 0)
            return Error{what, "the table has no Directory_one or Directory_two field"};
        auto rows = t->rows(0, 2);
        if (!rows) return rows.status();
        if (!rows->empty()) {
            const Row& r = rows->front();
            if (r[static_cast<size_t>(i1)] == v1 && r[static_cast<size_t>(i2)] == v2) return {};
            first = r;
        }
        as_written = t->layout() == dircomp_layout() && !t->key() && rows->size() <= 1;
    }
    // A table as this program writes it is written anew whole, which takes one
    // flush of a new file where a change in place takes a journal and its
    // flushes. A file of other names, or a link, is changed in place, and so
    // is one this user may not write (which refuses it).
    struct stat st {};
    if (as_written && ::lstat(file->c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        os::can_write(*file)) {
        auto b = TableBuilder::create(*file, dircomp_layout());
        if (!b) return Error{what, b.error().why};
        if (Status s = b->add(Row{v1, v2}); !s) return Error{what, s.error().why};
        auto temp = b->finish();
        if (!temp) return Error{what, temp.error().why};
        return writes::replace_now(*temp, *file);
    }
    auto t = Table::open(*file, true);
    if (!t) return t.status();
    const int i1 = t->field_index("Directory_one"), i2 = t->field_index("Directory_two");
    if (i1 < 0 || i2 < 0)
        return Error{what, "the table has no Directory_one or Directory_two field"};
    Row row = first.value_or(Row(t->layout().size()));
    row[static_cast<size_t>(i1)] = v1;
    row[static_cast<size_t>(i2)] = v2;
    return first ? t->update_row(0, row) : t->append({row});
}

}  // namespace host
