// Shared pieces of the benchmarks: fixture directories, the bare listing that
// serves as baseline, timing, and peak memory.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

// tmpfs when the machine has one, so the disk does not dominate.
inline fs::path scratch_root() {
    if (const char* e = std::getenv("DIRCOMP_BENCH_DIR"); e && *e) return e;
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) return "/dev/shm/dircomp-bench";
    return fs::temp_directory_path() / "dircomp-bench";
}

inline double seconds_of(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of `runs` timings (the least disturbed by the rest of the machine).
inline double best_of(int runs, const std::function<void()>& f) {
    double best = 1e99;
    for (int i = 0; i < runs; ++i) best = std::min(best, seconds_of(f));
    return best;
}

inline long peak_rss_kb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

struct Dirent64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// The baseline: getdents64 and one statx per entry, single-threaded. Returns
// the count, so the work cannot be optimised away.
inline std::size_t bare_listing(const fs::path& dir, bool with_stat = true) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return 0;
    std::vector<char> buf(1 << 18);
    std::size_t n = 0;
    std::uint64_t sum = 0;
    for (;;) {
        long got = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
        if (got <= 0) break;
        for (long off = 0; off < got;) {
            auto* d = reinterpret_cast<Dirent64*>(buf.data() + off);
            off += d->reclen;
            if (d->name[0] == '.' && (d->name[1] == 0 || (d->name[1] == '.' && d->name[2] == 0)))
                continue;
            ++n;
            if (with_stat) {
                struct statx sx {};
                ::statx(fd, d->name, 0, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME, &sx);
                sum += sx.stx_size;
            }
        }
    }
    ::close(fd);
    return n + (sum & 0);
}

// Makes `dir` hold `n` files named f0000000..., with sizes 0..99, unless it
// holds them already (a marker file records a finished fixture).
inline void make_files(const fs::path& dir, std::size_t n,
                       const std::function<std::string(std::size_t)>& name_of = {}) {
    auto marker = dir.string() + ".done";
    if (fs::exists(marker)) return;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (std::size_t i = 0; i < n; ++i) {
        char nm[32];
        std::snprintf(nm, sizeof nm, "f%07zu", i);
        std::string name = name_of ? name_of(i) : std::string(nm);
        if (name.empty()) continue;
        int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            // A sparse size: tmpfs then keeps no page for the file's content.
            int r = ::ftruncate(fd, static_cast<off_t>(i % 100));
            (void)r;
            ::close(fd);
        }
    }
    std::ofstream(marker) << n;
}

}  // namespace bench
