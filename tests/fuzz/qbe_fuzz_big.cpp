// Fuzz target for the big paths: tables of more than 10,000 records (where a
// delete that removes most of a table rebuilds it) and a listing of a
// directory of more than 2,048 entries (examined on several threads). Each
// input may start with a line "#list PATTERN", which lists the scratch tree
// through PATTERN into FILES1.DB first; the rest is a query text. The query
// runs three ways on three copies of the tables (the default plans; the SQL
// plans deleting in place; the SQL plans rebuilding), and the three must agree
// on success and leave the same records. A failing query must leave every
// file as it was.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "host/listing/env.h"
#include "host/listing/filesystem.h"
#include "host/qbe/qbe.h"
#include "host/qbe/qbe_exec.h"
#include "host/qbe/qbe_parse.h"
#include "host/tables/table.h"

namespace fs = std::filesystem;

namespace {

constexpr int k_tree_entries = 2600;    // past the 2,048 of the threaded examination
constexpr int k_table_records = 12000;  // past the 10,000 of the rebuilding delete

fs::path scratch_root;

void remove_scratch() {
    std::error_code ec;
    fs::remove_all(scratch_root, ec);
}

struct Scratch {
    fs::path tree, pristine, work[3];
};

// Names that share prefixes, with the wildcard characters of SQL and GLOB.
std::string name_of(int i) {
    static const char* stems[] = {"f", "a_b", "a%b", "c*d", "q?", "sub", "x[y]", "."};
    return std::string(stems[i % 8]) + std::to_string(i / 8);
}

host::Value text_or_blank(int i, const char* s) {
    if (i % 13 == 0) return std::monostate{};
    return std::string(s);
}

// The synthetic table: names overlapping the tree's, sizes and stamps repeating
// so that many records have partners.
std::vector<host::Row> synthetic_rows(int n, int shift) {
    std::vector<host::Row> rows;
    rows.reserve(static_cast<size_t>(n));
    static const char* dates[] = {"2024-01-01", "2024-01-02", "2023-12-31"};
    static const char* times[] = {"10:00:00", "11:00:00", "00:00:01"};
    static const char* attrs[] = {"", "d", "r", "h", "dl", "s"};
    for (int i = 0; i < n; ++i) {
        const int k = i + shift;
        host::Value size =
            (k % 17 == 0) ? host::Value(std::monostate{}) : host::Value(static_cast<double>(k % 7));
        std::string a = attrs[k % 6];
        rows.push_back({name_of(k), size,
                        a.empty() ? host::Value(std::monostate{}) : host::Value(a),
                        text_or_blank(k, dates[k % 3]), text_or_blank(k + 1, times[k % 3])});
    }
    return rows;
}

void make_tree(const fs::path& tree) {
    fs::create_directories(tree);
    for (int i = 0; i < k_tree_entries; ++i) {
        const fs::path p = tree / name_of(i);
        switch (i % 10) {
            case 0:
                fs::create_directories(p);
                break;
            case 1:
                fs::create_symlink("missing-" + std::to_string(i), p);
                break;
            case 2:
                fs::create_symlink(name_of(i - 2), p);
                break;  // to a directory
            case 3:
                ::mkfifo(p.c_str(), 0644);
                break;
            default: {
                std::ofstream(p, std::ios::binary) << std::string(static_cast<size_t>(i % 7), 'x');
                if (i % 9 == 0) ::chmod(p.c_str(), 0444);
            }
        }
        struct timespec ts[2] = {{1700000000 + (i % 5) * 3600, 0},
                                 {1700000000 + (i % 5) * 3600, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
    }
}

void make_pristine(const Scratch& sc) {
    std::error_code ec;
    fs::remove_all(sc.pristine, ec);
    fs::create_directories(sc.pristine);
    host::Env env;
    env.paths = host::HostPaths(sc.pristine, {{'t', sc.tree}});
    host::Filesystem lister(env.paths);
    if (!lister.enumfilelist("t:\\*.*", ":work:FILES1.DB")) std::abort();
    const auto& l = host::file_list_layout();
    if (!host::write_table(sc.pristine / "FILES2.DB", l, synthetic_rows(k_table_records, 3),
                           "Name"))
        std::abort();
    if (!host::write_table(sc.pristine / "FILE0.DB", l, synthetic_rows(k_table_records, 0)))
        std::abort();
}

Scratch& scratch() {
    static Scratch s = [] {
        std::string tmpl = (fs::current_path() / "qbe-big-scratch-XXXXXX").string();
        scratch_root = ::mkdtemp(tmpl.data());
        std::atexit(remove_scratch);
        Scratch sc;
        sc.tree = scratch_root / "tree";
        sc.pristine = scratch_root / "pristine";
        for (int i = 0; i < 3; ++i) sc.work[i] = scratch_root / ("work" + std::to_string(i));
        make_tree(sc.tree);
        make_pristine(sc);
        return sc;
    }();
    return s;
}

bool fresh_copy(const Scratch& sc, const fs::path& work) {
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::copy(sc.pristine, work, ec);
    return !ec;
}

std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// Every table of the directory, as its records in table order.
std::map<std::string, std::vector<host::Row>> contents(const fs::path& dir) {
    std::map<std::string, std::vector<host::Row>> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        auto t = host::Table::open(e.path());
        if (!t) continue;
        auto rows = t->rows();
        if (!rows) std::abort();
        out[e.path().filename().string()] = std::move(rows.value());
    }
    return out;
}

bool stays_inside(const std::string& name) {
    std::string n = name;
    if (n.size() >= 6 && (n.compare(0, 6, ":work:") == 0 || n.compare(0, 6, ":WORK:") == 0))
        n = n.substr(6);
    return !n.empty() && n.find_first_of("/\\:") == std::string::npos && n != "." && n != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string list_pattern;
    bool list = false;
    if (text.rfind("#list ", 0) == 0) {
        auto nl = text.find('\n');
        list_pattern = text.substr(6, nl == std::string::npos ? std::string::npos : nl - 6);
        text = nl == std::string::npos ? std::string() : text.substr(nl + 1);
        if (list_pattern.find_first_of("/\\:") != std::string::npos || list_pattern.size() > 64)
            return 0;
        list = true;
    }
    auto parsed = host::qbe::parse(text);
    if (parsed) {
        if (parsed->answer && !stays_inside(*parsed->answer)) return 0;
        for (const auto& t : parsed->tables)
            if (!stays_inside(t->name)) return 0;
    }
    Scratch& sc = scratch();
    const host::qbe::RunOptions ways[3] = {
        {},
        {false, host::qbe::DeleteWay::InPlace},
        {false, host::qbe::DeleteWay::Rebuild},
    };
    bool ok[3] = {};
    // Without a delete row the two SQL ways are one.
    const int n_ways =
        parsed && std::any_of(parsed->tables.begin(), parsed->tables.end(),
                              [](const auto& t) { return t->op == host::qbe::RowOp::Delete; })
            ? 3
            : 2;
    for (int w = 0; w < n_ways; ++w) {
        if (!fresh_copy(sc, sc.work[w])) {
            make_pristine(sc);
            if (!fresh_copy(sc, sc.work[w])) std::abort();
        }
        host::HostPaths paths(sc.work[w], {{'t', sc.tree}});
        if (list) {
            host::Filesystem lister(paths);
            // A pattern that matches nothing lists nothing; the listing itself
            // must not fail on this tree.
            if (!lister.enumfilelist("t:\\" + list_pattern, ":work:FILES1.DB")) std::abort();
        }
        const auto before = snapshot(sc.work[w]);
        auto s = host::qbe::run_query(paths, text, nullptr, ways[w]);
        ok[w] = s.is_ok();
        if (!ok[w]) {
            const auto& e = s.error();
            if (e.what.empty() || e.line < 0 || e.column < 0) std::abort();
            if (snapshot(sc.work[w]) != before) std::abort();  // a failed query changed a file
        }
    }
    for (int w = 1; w < n_ways; ++w)
        if (ok[w] != ok[0]) std::abort();  // the ways disagree on success
    if (ok[0]) {
        const auto c0 = contents(sc.work[0]);
        for (int w = 1; w < n_ways; ++w)
            if (contents(sc.work[w]) != c0) std::abort();  // the ways left other records
    }
    return 0;
}
