// Listing a large directory into a table, beside the bare getdents64 + statx
// loop over the same directory in the same run. The listing examines each
// batch of names on the pool as it arrives and stores the records on one of
// its workers while the next are prepared.
#include <cstdlib>

#include "bench_util.h"
#include "host/listing/filesystem.h"
#include "host/os/os.h"
#include "host/os/work_pool.h"
#include "host/tables/table.h"
#include "host/tables/table_writes.h"

int main(int argc, char** argv) {
    std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    auto root = bench::scratch_root();
    auto dir = root / ("list-" + std::to_string(n));
    std::printf("fixture: %zu files in %s\n", n, dir.c_str());
    bench::make_files(dir, n);
    auto work = root / "work-listing";
    std::filesystem::create_directories(work);

    host::HostPaths paths(work);
    host::Filesystem fsys(paths);
    const std::string pattern = dir.string() + "\\*.*";

    double names = bench::best_of(runs, [&] { bench::bare_listing(dir, false); });
    double bare = bench::best_of(runs, [&] { bench::bare_listing(dir, true); });
    double listing = bench::best_of(runs, [&] {
        if (!fsys.enumfilelist(pattern, ":work:files1.db")) std::abort();
    });
    // As the comparison lists: inside a batch of writes, where the table is
    // built from the records in memory on another thread. The listing's own
    // part is until enumfilelist returns; the rest is the table's build.
    double listed = 1e99, built = 1e99;
    for (int i = 0; i < runs; ++i) {
        host::writes::Batch batch;
        const double l = bench::seconds_of([&] {
            if (!fsys.enumfilelist(pattern, ":work:files1.db")) std::abort();
        });
        const double b = bench::seconds_of([&] {
            if (!batch.finish()) std::abort();
        });
        if (l + b < listed + built) listed = l, built = b;
    }
    auto t = host::Table::open(work / "files1.db");
    auto count = t ? t->count().value() : -1;

    std::printf("pool workers: %d, shared with the listing thread\n",
                host::WorkPool::default_threads());
    std::printf("%-44s %10s %8s\n", "case", "ms", "ratio");
    std::printf("%-44s %10.1f %8.2f\n", "bare getdents64, names only", names * 1e3, names / bare);
    std::printf("%-44s %10.1f %8.2f\n", "bare getdents64 + statx, 1 thread (baseline)", bare * 1e3,
                1.0);
    std::printf("%-44s %10.1f %8.2f\n", "enumfilelist into a keyed table", listing * 1e3,
                listing / bare);
    std::printf("%-44s %10.1f %8.2f\n", "the same in a batch: listed, in memory", listed * 1e3,
                listed / bare);
    std::printf("%-44s %10.1f %8.2f\n", "  then the table built and in place", built * 1e3,
                built / bare);
    std::printf("rows in table: %lld (expected %zu)\n", static_cast<long long>(count), n);
    std::printf("entries per second: bare %.0f, listing %.0f\n", n / bare, n / listing);
    return count == static_cast<long long>(n) ? 0 : 1;
}
