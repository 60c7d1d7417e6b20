// Content comparison of two directories of 2,000 files from 1 KB to 64 MB
// (about 8 GB a side; less when the machine cannot hold both sides in memory,
// said in the output), one percent of the second side's files changed in one
// byte with size and time kept: `dircomp compare` with content, process
// against process, beside `rsync -n -r -c` on the pair, beside the bare
// parallel hash (`xxhsum -H2` through `xargs -P N`), and, with the content
// cache warm, beside the same comparison without content. On tmpfs, then on
// disk with the file system's cache emptied of the fixture before each cold
// run. The fixture is removed afterwards unless --keep is given.
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>

#include "bench_util.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t k_files = 2000;
constexpr double k_min = 1024, k_max = 64.0 * 1024 * 1024;
constexpr double k_full = 8.0 * 1024 * 1024 * 1024;

// Sizes 1 KB * 65536^(u^p) for u evenly from 0 to 1, p chosen so that they
// add up to `total`: from 1 KB to 64 MB, most files small, most bytes in big ones.
std::vector<std::uint64_t> sizes_for(double total) {
    auto sum = [](double p) {
        double s = 0;
        for (std::size_t i = 0; i < k_files; ++i)
            s += k_min * std::pow(k_max / k_min, std::pow(double(i) / (k_files - 1), p));
        return s;
    };
    double lo = 0.05, hi = 50;
    for (int k = 0; k < 100; ++k) {
        const double mid = std::sqrt(lo * hi);
        (sum(mid) > total ? lo : hi) = mid;
    }
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < k_files; ++i)
        out.push_back(static_cast<std::uint64_t>(
            k_min * std::pow(k_max / k_min, std::pow(double(i) / (k_files - 1), lo))));
    return out;
}

bool damaged(std::size_t i) { return i % 100 == 37; }

std::string name_of(std::size_t i) {
    char nm[32];
    std::snprintf(nm, sizeof nm, "file%04zu.bin", i);
    return nm;
}

// File i's bytes, the same on both sides but for the one byte of a damaged
// copy: at the start, in the middle or at the end, in turn.
void write_fixture_file(const fs::path& p, std::size_t i, std::uint64_t size, bool second) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(p.c_str());
        std::exit(2);
    }
    std::vector<std::uint64_t> buf(1 << 17);  // 1 MiB
    std::uint64_t x = 0x9E3779B97F4A7C15ull * (i + 1);
    const std::uint64_t flip_at = !(second && damaged(i)) ? UINT64_MAX
                                                          : (i / 100 % 3 == 0   ? 0
                                                             : i / 100 % 3 == 1 ? size / 2
                                                                                : size - 1);
    for (std::uint64_t off = 0; off < size;) {
        for (auto& w : buf) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const std::uint64_t n = std::min<std::uint64_t>(size - off, buf.size() * 8);
        if (flip_at >= off && flip_at < off + n)
            reinterpret_cast<unsigned char*>(buf.data())[flip_at - off] ^= 0x20;
        if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) {
            std::perror(p.c_str());
            std::exit(2);
        }
        off += n;
    }
    struct timespec ts[2] = {{1700000000, 0}, {1700000000 + static_cast<time_t>(i), 0}};
    ::futimens(fd, ts);
    ::close(fd);
}

void make_side(const fs::path& dir, const std::vector<std::uint64_t>& sizes, bool second) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::jthread> pool;
    std::atomic<std::size_t> next{0};
    for (int t = 0; t < 8; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < sizes.size();)
                write_fixture_file(dir / name_of(i), i, sizes[i], second);
        });
}

// Writes the fixture's pages to the disk and drops them from the page cache,
// so that the next run reads from the disk.
void evict(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        int fd = ::open(e.path().c_str(), O_RDONLY);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

struct Run {
    double seconds;
    int status;
    std::string out;
};

Run run_shell(const std::string& cmd) {
    const fs::path out =
        fs::temp_directory_path() / ("content-bench-out-" + std::to_string(::getpid()));
    const auto t0 = Clock::now();
    const int rc = std::system((cmd + " >" + out.string() + " 2>/dev/null").c_str());
    Run r{std::chrono::duration<double>(Clock::now() - t0).count(),
          WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ""};
    std::ifstream in(out);
    r.out.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(out);
    return r;
}

long mem_available_kb() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    long v = 0;
    std::string unit;
    while (in >> key >> v >> unit)
        if (key == "MemAvailable:") return v;
    return 0;
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
    std::string dircomp;
    fs::path disk = "/var/tmp/dircomp-content-bench";
    double scale = 0;
    bool keep = false, skip_disk = false;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--dircomp=", 0) == 0)
            dircomp = a.substr(10);
        else if (a.rfind("--disk=", 0) == 0)
            disk = a.substr(7);
        else if (a.rfind("--scale=", 0) == 0)
            scale = std::stod(a.substr(8));
        else if (a.rfind("--runs=", 0) == 0)
            runs = std::stoi(a.substr(7));
        else if (a == "--no-disk")
            skip_disk = true;
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr,
                         "usage: content_bench --dircomp=EXE [--scale=F] [--runs=N] [--disk=DIR] "
                         "[--no-disk] [--keep]\n");
            return 2;
        }
    }
    if (dircomp.empty()) {
        std::fprintf(stderr, "content_bench: needs --dircomp=EXE\n");
        return 2;
    }
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Both sides live in memory on tmpfs: they may take 40% of what is
    // available, the machine being shared.
    const double avail = double(mem_available_kb()) * 1024;
    const double fits = 0.4 * avail / (2 * k_full);
    if (scale <= 0) scale = std::clamp(fits, 0.05, 1.0);
    const auto sizes = sizes_for(k_full * scale);
    std::uint64_t total = 0;
    for (auto s : sizes) total += s;
    std::printf(
        "fixture: %zu files a side, %.0f KB to %.1f MB, %.2f GB a side (scale %.2f of 8 GB; "
        "%.1f GB of memory available), %zu damaged copies; %d threads\n",
        sizes.size(), sizes.front() / 1024.0, sizes.back() / 1048576.0, total / 1073741824.0, scale,
        avail / 1073741824.0, sizes.size() / 100, threads);

    std::vector<std::pair<std::string, fs::path>> places = {
        {"tmpfs", bench::scratch_root() / "content"}};
    if (!skip_disk) places.emplace_back("disk", disk);
    for (const auto& [where, root] : places) {
        const fs::path a = root / "a", b = root / "b", work = root / "work", cache = root / "cache";
        std::printf("\n== %s (%s)\n", where.c_str(), root.c_str());
        std::fflush(stdout);
        const double made = bench::seconds_of([&] {
            make_side(a, sizes, false);
            make_side(b, sizes, true);
        });
        fs::create_directories(work);
        std::printf("fixture written in %.1f s\n", made);
        const bool cold = where == "disk";
        const int n = cold ? 1 : runs;
        auto best = [&](const std::string& cmd, Run* last = nullptr, int times = 0) {
            double t = 1e99;
            for (int k = 0; k < (times ? times : n); ++k) {
                if (cold) {
                    evict(a);
                    evict(b);
                }
                Run r = run_shell(cmd);
                t = std::min(t, r.seconds);
                if (last) *last = r;
            }
            return t;
        };
        const std::string env = "XDG_CACHE_HOME=" + q(cache) + " ";
        const std::string compare =
            env + q(dircomp) + " --work " + q(work) + " compare --format csv ";
        const std::string with_content = compare + "--fields name,size,date,time,content ";
        // The files in a fixed random order, so that the big ones spread over
        // the chunks xargs hands out (by name they would come last, together).
        {
            std::ofstream seed(root / "shuffle-seed", std::ios::binary);
            std::uint32_t x = 12345;
            for (int k = 0; k < 65536; ++k)
                seed.put(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
        }
        const std::string files =
            "find " + q(a) + " " + q(b) +
            " -type f -print0 | shuf -z --random-source=" + q(root / "shuffle-seed");

        // MD5, as rsync -c has long hashed; newer rsync picks xxh128 itself,
        // shown beside it.
        const std::string rsync_c =
            "rsync -n -r -c --itemize-changes " + q(a / "") + " " + q(b / "");
        const double rsync = best(rsync_c + " --checksum-choice=md5");
        const double rsync_own = best(rsync_c);
        const double xxh =
            best(files + " | xargs -0 -n 32 -P " + std::to_string(threads) + " xxhsum -H2");
        // What the storage gives: every byte read once, as many at a time as
        // the hashing reads, nothing computed.
        const double bare_read = best(files + " | xargs -0 -n 32 -P " + std::to_string(threads) +
                                      " sh -c 'cat \"$@\" >/dev/null' sh");
        Run found;
        const double uncached = best(with_content + "--no-cache " + q(a) + " " + q(b), &found);
        fs::remove_all(cache);
        run_shell(with_content + q(a) + " " + q(b));  // fills the content cache
        // Runs of a few tens of milliseconds on a shared machine: the best of more.
        const int quick = cold ? 1 : 4 * n;
        const double warm = best(with_content + q(a) + " " + q(b), nullptr, quick);
        const double plain = best(compare + q(a) + " " + q(b), nullptr, quick);

        std::set<std::string> one_only, two_only;
        std::istringstream lines(found.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("one_only,", 0) == 0)
                one_only.insert(line.substr(9, line.find(',', 9) - 9));
            if (line.rfind("two_only,", 0) == 0)
                two_only.insert(line.substr(9, line.find(',', 9) - 9));
        }
        std::set<std::string> expected;
        for (std::size_t i = 0; i < sizes.size(); ++i)
            if (damaged(i)) expected.insert(name_of(i));
        std::printf(
            "damaged copies found: %zu of %zu (one_only %s, two_only %s the damaged ones), exit "
            "%d\n",
            two_only.size(), expected.size(), one_only == expected ? "is exactly" : "is NOT",
            two_only == expected ? "is exactly" : "is NOT", found.status);
        const double gb = 2.0 * total / 1e9;
        std::printf(
            "| %s | rsync -n -r -c (MD5) | rsync -n -r -c (its own xxh128) | xxhsum -H2, xargs -n "
            "32 -P %d | "
            "dircomp, content, --no-cache | /rsync MD5 | /xxhsum | dircomp, content, warm cache | "
            "dircomp without content | warm/without |\n",
            where.c_str(), threads);
        std::printf(
            "| %.2f GB | %.2f s (%.2f GB/s) | %.2f s | %.2f s (%.2f GB/s) | %.2f s (%.2f GB/s) | "
            "%.3f | %.2f | "
            "%.3f s | %.3f s | %.2f |\n",
            gb, rsync, gb / rsync, rsync_own, xxh, gb / xxh, uncached, gb / uncached,
            uncached / rsync, uncached / xxh, warm, plain, warm / plain);
        std::printf(
            "bare read of both sides (cat, xargs -P %d): %.2f s, %.2f GB/s; dircomp, content, "
            "--no-cache / bare read: %.2f\n",
            threads, bare_read, gb / bare_read, uncached / bare_read);
        std::fflush(stdout);
        if (!keep) fs::remove_all(root);
    }
    return 0;
}
