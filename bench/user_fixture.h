// The fixture that looks like users' directories: names of several forms that
// share long prefixes (camera names, scans, exported photos), with spaces and
// UTF-8, about 21 bytes on average; created in a scrambled order, so neither
// the directory's order nor the inode numbers follow the names; sparse sizes
// from empty to tens of megabytes; times with nanoseconds. Flat or as a tree of
// about N/100 directories. `--fixture=user` selects it in the benchmarks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "bench_util.h"

namespace bench {

// The fixture the benchmarks build: "plain" (8-byte names made in name order,
// the fixture of the earlier figures) or "user".
inline std::string& fixture_kind() {
    static std::string kind = "plain";
    return kind;
}

// The name of a fixture's folder: the user fixture keeps folders of its own.
inline std::string fixture_dir(const std::string& base) {
    return fixture_kind() == "user" ? "user-" + base : base;
}

inline std::uint64_t mix(std::uint64_t x) {  // splitmix64's finaliser
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Entry i's name; `own` names the entries only the second side has.
inline std::string user_name(std::size_t i, bool own) {
    char nm[96];
    if (own) {
        std::snprintf(nm, sizeof nm, "Nouveau document %zu.txt", i);
        return nm;
    }
    switch (i % 5) {
        case 0:
            std::snprintf(nm, sizeof nm, "IMG_%07zu.JPG", i);
            break;
        case 1:
            std::snprintf(nm, sizeof nm, "DSC%06zu.ARW", i);
            break;
        case 2:
            std::snprintf(nm, sizeof nm, "Caf\xc3\xa9_Photo_%zu.png", i);
            break;
        case 3:
            std::snprintf(nm, sizeof nm, "Rechnung M\xc3\xa4rz %zu.pdf", i);
            break;
        default:
            std::snprintf(nm, sizeof nm, "2026-05-14 Trip to Z\xc3\xbcrich %06zu.heic", i);
            break;
    }
    return nm;
}

// Entry i's sparse size: most files small, some of megabytes, a few large.
inline off_t user_size(std::size_t i) {
    const std::uint64_t h = mix(i);
    const unsigned band = h % 10;
    if (band < 6) return static_cast<off_t>((h >> 8) % 4096);
    if (band < 9) return static_cast<off_t>((h >> 8) % (1u << 20));
    return static_cast<off_t>((h >> 8) % (50u << 20));
}

inline struct timespec user_time(std::size_t i) {
    const std::uint64_t h = mix(i ^ 0x5eed);
    return {static_cast<time_t>(1600000000 + h % 100000000),
            static_cast<long>((h >> 32) % 1000000000)};
}

// Runs f(k) for k in [0, n) on 8 threads, k taken in a scrambled order.
template <class F>
void scrambled(std::size_t n, F f) {
    // A multiplier coprime with every count the benchmarks use (powers of ten
    // and their halves): a permutation of 0..n-1.
    constexpr std::uint64_t step = 2654435761ULL;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            if (k >= n) return;
            f(static_cast<std::size_t>((k * step) % n));
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();
}

// The folder of entry i in a tree: two levels, 100 entries a folder.
inline std::string user_folder(std::size_t i) {
    const std::size_t d = i / 100;
    char nm[128];
    std::snprintf(nm, sizeof nm,
                  "Biblioth\xc3\xa8que %03zu/2026-%02zu Reise nach K\xc3\xb6ln %05zu", d / 100,
                  d % 12 + 1, d);
    return nm;
}

// One side of about n entries. Entry i of side one is missing from side two
// when i % 30 == 0, has another size when i % 30 == 10 and another time when
// i % 30 == 20; side two has n/30 entries of its own.
inline void make_user_side(const fs::path& top, std::size_t n, bool second, bool tree) {
    const auto marker = top.string() + ".done";
    if (fs::exists(marker)) return;
    fs::remove_all(top);
    fs::create_directories(top);
    if (tree) {
        const std::size_t folders = (n + 99) / 100;
        scrambled(folders,
                  [&](std::size_t d) { fs::create_directories(top / user_folder(d * 100)); });
    }
    const std::size_t own = second ? n / 30 : 0;
    scrambled(n + own, [&](std::size_t i) {
        const bool is_own = i >= n;
        if (second && !is_own && i % 30 == 0) return;
        const std::size_t at = is_own ? (i - n) * 30 % (n ? n : 1) : i;
        const fs::path dir = tree ? top / user_folder(at) : top;
        const std::string name = user_name(is_own ? i - n : i, is_own);
        const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
        const off_t size = user_size(i) + (second && !is_own && i % 30 == 10 ? 1 : 0);
        const int r = ::ftruncate(fd, size);  // sparse: no blocks kept
        (void)r;
        struct timespec ts[2] = {user_time(i), user_time(i)};
        if (second && !is_own && i % 30 == 20) ts[1].tv_sec += 7;
        ::futimens(fd, ts);
        ::close(fd);
    });
    // Folder times as the files left them differ between the sides; one time
    // for every folder, so only the files differ.
    if (tree)
        for (auto it = fs::recursive_directory_iterator(top);
             it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_directory()) continue;
            struct timespec ts[2] = {{1700000000, 0}, {1700000000, 0}};
            ::utimensat(AT_FDCWD, it->path().c_str(), ts, 0);
        }
    std::ofstream(marker) << n;
}

}  // namespace bench
