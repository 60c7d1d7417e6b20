// Fuzz target over the whole query path (parse, bind, translate, execute) on
// small tables in a scratch directory. Besides the sanitizers it checks that a
// failing query reports an error with a position inside the text and leaves
// every file of the directory as it was.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

#include "host/listing/env.h"
#include "host/qbe/qbe.h"
#include "host/qbe/qbe_parse.h"
#include "host/tables/table.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path pristine, work;
};

host::Row row(const char* name, double size, const char* attr, const char* date, const char* time) {
    auto text = [](const char* s) -> host::Value {
        if (!s) return std::monostate{};
        return std::string(s);
    };
    return {std::string(name), size, text(attr), text(date), text(time)};
}

fs::path scratch_root;

void remove_scratch() {
    std::error_code ec;
    fs::remove_all(scratch_root, ec);
}

// The tables every input starts from. The scratch directory is made in the
// current directory (scripts/fuzz runs in build/fuzz), out of reach of
// whatever cleans the system's temporary directory.
void make_pristine(const Scratch& sc) {
    std::error_code ec;
    fs::remove_all(sc.pristine, ec);
    fs::create_directories(sc.pristine);
    const auto& l = host::file_list_layout();
    // Names with the wildcard characters of SQL and of GLOB, blanks, equal sizes.
    host::write_table(
        sc.pristine / "FILES1.DB", l,
        {row("a_b", 1, nullptr, "2024-01-01", "10:00:00"),
         row("a%b", 2, "d", "2024-01-01", "10:00:00"), row("c*d", 2, "rh", nullptr, nullptr),
         row("sub", 0, "d", "2024-01-02", "11:00:00")},
        "Name");
    host::write_table(
        sc.pristine / "FILES2.DB", l,
        {row("a_b", 1, nullptr, "2024-01-01", "10:00:00"),
         row("axb", 2, "d", "2024-01-01", "10:00:00"), row("c*d", 3, "rh", nullptr, nullptr)},
        "Name");
    host::write_table(sc.pristine / "FILE0.DB", l,
                      {row("a_b", 1, nullptr, "2024-01-01", "10:00:00")});
    // Listings as loose matching extends them: a key that two names share and
    // a moment in seconds, blank in places.
    host::Layout loose = l;
    loose.insert(loose.begin(), {"NameKey", host::FieldType::Alpha, 255});
    loose.push_back({"Moment", host::FieldType::Integer, 0});
    auto with_keys = [](const char* key, host::Row r, std::optional<double> moment) {
        r.insert(r.begin(), std::string(key));
        r.push_back(moment ? host::Value(*moment) : host::Value(std::monostate{}));
        return r;
    };
    host::write_table(sc.pristine / "LOOSE1.DB", loose,
                      {with_keys("ab", row("AB", 1, nullptr, "2024-01-01", "10:00:00"), 1000),
                       with_keys("ab", row("ab", 1, nullptr, "2024-01-01", "10:00:02"), 1002),
                       with_keys("c", row("c", 2, "d", nullptr, nullptr), std::nullopt)},
                      "Name");
    host::write_table(sc.pristine / "LOOSE2.DB", loose,
                      {with_keys("ab", row("Ab", 1, nullptr, "2024-01-01", "11:00:01"), 4601),
                       with_keys("c", row("C", 2, "d", nullptr, nullptr), std::nullopt)},
                      "Name");
    std::ofstream(sc.pristine / "NOTATABLE.DB") << "not a table";
}

Scratch& scratch() {
    static Scratch s = [] {
        std::string tmpl = (fs::current_path() / "qbe-scratch-XXXXXX").string();
        scratch_root = ::mkdtemp(tmpl.data());
        std::atexit(remove_scratch);
        Scratch sc{scratch_root / "pristine", scratch_root / "work"};
        make_pristine(sc);
        return sc;
    }();
    return s;
}

bool fresh_copy(const Scratch& sc) {
    std::error_code ec;
    fs::remove_all(sc.work, ec);
    fs::copy(sc.pristine, sc.work, ec);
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

// Only table names inside the scratch directory: a bare name or :work:NAME.
bool stays_inside(const std::string& name) {
    std::string n = name;
    if (n.size() >= 6 && (n.compare(0, 6, ":work:") == 0 || n.compare(0, 6, ":WORK:") == 0))
        n = n.substr(6);
    return !n.empty() && n.find_first_of("/\\:") == std::string::npos && n != "." && n != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = host::qbe::parse(text);
    if (parsed) {
        if (parsed->answer && !stays_inside(*parsed->answer)) return 0;
        for (const auto& t : parsed->tables)
            if (!stays_inside(t->name)) return 0;
        (void)parsed->to_string();
    }
    Scratch& sc = scratch();
    if (!fresh_copy(sc)) {  // the scratch directory was disturbed from outside: rebuild it once
        make_pristine(sc);
        if (!fresh_copy(sc)) std::abort();
    }
    const auto before = snapshot(sc.work);

    host::Env env;
    env.paths = host::HostPaths(sc.work);
    const bool ok = host::executeqbestring(env, text);
    if (!ok) {
        if (!env.errors.has_error()) std::abort();
        const auto& e = *env.errors.last();
        if (e.what.empty() || e.line < 0 || e.column < 0) std::abort();
        long lines = 1;
        for (char c : text) lines += c == '\n';
        if (e.line > lines) std::abort();
        if (snapshot(sc.work) != before) std::abort();  // a failed query changed a file
    }
    return 0;
}
