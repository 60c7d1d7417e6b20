// The script cmpfixed and its stored queries.
#include "cmpfixed.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <tuple>

#include "host/listing/filesystem.h"
#include "host/qbe/qbe.h"
#include "host/tables/index.h"

namespace dircomp {

namespace {

// Lists one directory into its table, keys it and shows it; a directory that
// is not found is skipped without a word. A listing that fails ends the run
// as a failed query does (beep, the error report), so the queries never
// compare an earlier run's table as if it were the new listing; the table is
// left as it was.
bool list_fixed(host::Env& env, host::Screen& screen, host::Filesystem& fs, const std::string& dir,
                const std::string& table, const std::string& index) {
    if (!fs.findfirst(dir)) return true;
    if (host::Status s = fs.enumfilelist(dir, table); !s) {
        env.errors.set(s.error());
        screen.beep();
        screen.errorshow(env.errors);
        return false;
    }
    // A key that cannot be made is passed over: the queries do not need it.
    std::ignore = host::index_primary(env.paths, table, "name", index);
    if (auto file = env.paths.resolve_file(table)) screen.open_tableview(*file, table);
    return true;
}

}  // namespace

bool cmpfixed_run(host::Env& env, host::Screen& screen) {
    const std::string dir1 = "c:\\velkor\\mardun\\*.*";
    const std::string dir1x = "c:\\velkor\\files1.db";
    const std::string dir1indx = "c:\\velkor\\files1";
    const std::string dir2 = "t:\\shared\\dev\\gen\\dbdata\\fenmoor\\velkor\\mardun\\*.*";
    const std::string dir2x = "c:\\velkor\\files2.db";
    const std::string dir2indx = "c:\\velkor\\files2";
    host::Filesystem fs(env.paths);

    if (!list_fixed(env, screen, fs, dir1, dir1x, dir1indx)) return false;
    if (!list_fixed(env, screen, fs, dir2, dir2x, dir2indx)) return false;

    for (const char* q : {"dircomp.qbe", "dircomp1.qbe", "dircomp3.qbe"}) {
        if (!host::executeqbefile(env, q)) {
            screen.beep();
            screen.errorshow(env.errors);
            return false;
        }
    }
    return true;
}

namespace {

// Strikes from `table` every entry whose partner stands in file0.db.
std::string strike_partners(const std::string& table) {
    return "Query\n"
           "\n"
           "ANSWER: :work:answer.db\n"
           "\n"
           "c:\\velkor\\file0.db  | Name      | Size      | Attributes | Date      | Time      |\n"
           "                     | _n        | _s        |            | _d        | _t        |\n"
           "\n" +
           table +
           " | Name      | Size      | Attributes | Date      | Time      |\n"
           "Delete               | _n        | _s        |            | _d        | _t        |\n"
           "\n"
           "EndQuery";
}

}  // namespace

// The natural comparison of the two fixed tables, on name, size, date and
// time: the entries in both go to c:\velkor\file0.db beside the tables; then
// the entries with a partner are struck from each table, which keeps the
// entries of directory one only and of directory two only.
const std::vector<std::pair<std::string, std::string>>& cmpfixed_stored_queries() {
    static const std::vector<std::pair<std::string, std::string>> q = {
        {"dircomp.qbe",
         "Query\n"
         "\n"
         "ANSWER: c:\\velkor\\file0.db\n"
         "\n"
         "c:\\velkor\\files1.db | Name      | Size      | Attributes | Date      | Time      |\n"
         "                     | Check _n  | Check _s  | Check      | Check _d  | Check _t  |\n"
         "\n"
         "c:\\velkor\\files2.db | Name      | Size      | Attributes | Date      | Time      |\n"
         "                     | _n        | _s        |            | _d        | _t        |\n"
         "\n"
         "EndQuery"},
        {"dircomp1.qbe", strike_partners("c:\\velkor\\files1.db")},
        {"dircomp3.qbe", strike_partners("c:\\velkor\\files2.db")},
    };
    return q;
}

std::vector<std::pair<std::string, std::string>> cmpfixed_stored_queries(
    const std::filesystem::path& shipped_dir) {
    auto q = cmpfixed_stored_queries();
    if (shipped_dir.empty()) return q;
    for (auto& [name, text] : q) {
        std::error_code ec;
        const auto file = shipped_dir / name;
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return q;
}

}  // namespace dircomp
