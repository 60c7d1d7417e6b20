// Benchmark of the comparison's three queries (duplicates, dir-one-only,
// dir-two-only) on two listings of N rows that differ in 10% of them, for the
// default fields, Size alone and no field, beside a baseline in the same run:
// the same three results computed in memory by sorting and merging. Each
// figure is the best of three runs.
// Usage: qbe_bench [ROWS...]   (default 100000 1000000)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "compare/query_texts.h"
#include "host/listing/env.h"
#include "host/qbe/qbe.h"
#include "host/tables/table.h"

namespace fs = std::filesystem;

namespace {

constexpr int k_repeats = 3;

struct Entry {
    std::string name;
    double size;
    std::string attr, date, time;
};

// Sizes repeat a lot (as real file sizes do), dates and times a little.
std::vector<Entry> listing(int n, bool second) {
    std::vector<Entry> v;
    v.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%08d.dat", i);
        // i * 7919 wraps around past 2^31 as it always did, now without overflowing an int.
        const int spread = static_cast<int>(static_cast<std::uint32_t>(i) * 7919u);
        Entry e{name, static_cast<double>(spread % 5000), i % 50 == 0 ? "d" : "",
                "2024-01-" + std::to_string(10 + i % 20), "10:00:" + std::to_string(10 + i % 50)};
        if (second && i % 10 == 0) {  // 10% differ: half another size, half another name
            if (i % 20 == 0)
                e.size += 100000;
            else
                e.name[0] = 'g';
        }
        v.push_back(std::move(e));
    }
    return v;
}

void write(const fs::path& file, const std::vector<Entry>& es) {
    auto b = host::TableBuilder::create(file, host::file_list_layout(), std::string("Name"));
    if (!b) std::abort();
    for (const auto& e : es) {
        host::Value attr = std::monostate{};
        if (!e.attr.empty()) attr = e.attr;
        if (!b->add({e.name, e.size, attr, e.date, e.time})) std::abort();
    }
    if (!b->commit()) std::abort();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The baseline: sort both sides by the selected fields, merge to mark the
// entries with a partner, and build the three results.
double baseline(const std::vector<Entry>& one, const std::vector<Entry>& two,
                const dircomp::CompareFields& f, size_t& file0_rows) {
    auto t0 = std::chrono::steady_clock::now();
    // Three-way comparison on the selected fields, without copying.
    auto cmp = [&](const Entry& x, const Entry& y) {
        if (!f.xname.empty())
            if (int c = x.name.compare(y.name)) return c;
        if (!f.xsize.empty() && x.size != y.size) return x.size < y.size ? -1 : 1;
        if (!f.xattributes.empty())
            if (int c = x.attr.compare(y.attr)) return c;
        if (!f.xdate.empty())
            if (int c = x.date.compare(y.date)) return c;
        if (!f.xtime.empty())
            if (int c = x.time.compare(y.time)) return c;
        return 0;
    };
    auto by_key = [&](const Entry* x, const Entry* y) { return cmp(*x, *y) < 0; };
    std::vector<const Entry*> a, b;
    a.reserve(one.size());
    b.reserve(two.size());
    for (const auto& e : one) a.push_back(&e);
    for (const auto& e : two) b.push_back(&e);
    std::sort(a.begin(), a.end(), by_key);
    std::sort(b.begin(), b.end(), by_key);
    std::vector<const Entry*> file0, files1, files2;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        int c = i == a.size() ? 1 : j == b.size() ? -1 : cmp(*a[i], *b[j]);
        if (c < 0) {
            files1.push_back(a[i++]);
        } else if (c > 0) {
            files2.push_back(b[j++]);
        } else {
            const Entry& k = *a[i];
            while (i < a.size() && cmp(*a[i], k) == 0) file0.push_back(a[i++]);
            while (j < b.size() && cmp(*b[j], k) == 0) ++j;
        }
    }
    auto by_name = [](const Entry* x, const Entry* y) { return x->name < y->name; };
    std::sort(file0.begin(), file0.end(), by_name);
    std::sort(files1.begin(), files1.end(), by_name);
    std::sort(files2.begin(), files2.end(), by_name);
    file0_rows = file0.size();
    return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {100000, 1000000};

    char tmpl[] = "/tmp/dircomp-qbe-bench-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    const fs::path work = root / "work";
    fs::create_directories(work);
    host::Env env;
    env.paths = host::HostPaths(work);

    struct Choice {
        const char* name;
        dircomp::CompareFields f;
    };
    const Choice choices[] = {{"defaults", {"Name", "Size", "", "Date", "Time"}},
                              {"Size", {"", "Size", "", "", ""}},
                              {"none", {"", "", "", "", ""}}};

    std::printf("%9s %-9s %8s %8s %8s %8s %9s %9s %9s %10s\n", "rows", "fields", "q0 s", "q1 s",
                "q2 s", "set s", "FILE0", "memory s", "set/mem", "/defaults");
    for (int n : sizes) {
        const auto one = listing(n, false), two = listing(n, true);
        write(root / "FILES1.DB", one);
        write(root / "FILES2.DB", two);
        double defaults_set = 0;
        for (const auto& c : choices) {
            const auto e = dircomp::set_query_options(c.f);
            const std::string texts[] = {dircomp::duplicates_query(e),
                                         dircomp::dir_one_only_query(e),
                                         dircomp::dir_two_only_query(e)};
            // The best of a few runs, each on fresh copies of the listings.
            double t[3] = {1e9, 1e9, 1e9};
            for (int rep = 0; rep < k_repeats; ++rep) {
                fs::copy_file(root / "FILES1.DB", work / "FILES1.DB",
                              fs::copy_options::overwrite_existing);
                fs::copy_file(root / "FILES2.DB", work / "FILES2.DB",
                              fs::copy_options::overwrite_existing);
                for (int q = 0; q < 3; ++q) {
                    auto t0 = std::chrono::steady_clock::now();
                    if (!host::executeqbestring(env, texts[q])) {
                        std::fprintf(stderr, "query failed: %s\n", env.errors.report().c_str());
                        return 1;
                    }
                    t[q] = std::min(t[q], seconds_since(t0));
                }
            }
            const double set = t[0] + t[1] + t[2];
            if (c.name == choices[0].name) defaults_set = set;
            size_t mem_rows = 0;
            double mem = 1e9;
            for (int rep = 0; rep < k_repeats; ++rep)
                mem = std::min(mem, baseline(one, two, c.f, mem_rows));
            auto file0 = host::Table::open(work / "file0.db").value().count().value();
            if (static_cast<size_t>(file0) != mem_rows) {
                std::fprintf(stderr, "FILE0.DB holds %lld rows, the baseline %zu\n",
                             static_cast<long long>(file0), mem_rows);
                return 1;
            }
            std::printf("%9d %-9s %8.3f %8.3f %8.3f %8.3f %9lld %9.3f %9.2f %10.2f\n", n, c.name,
                        t[0], t[1], t[2], set, static_cast<long long>(file0), mem, set / mem,
                        set / defaults_set);
            std::fflush(stdout);
        }
    }
    fs::remove_all(root);
    return 0;
}
