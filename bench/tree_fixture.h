// The tree fixture of the comparison benchmark: two trees of about N entries
// each in about N/100 directories, 3 to 4 levels deep, about 5% differing.
#pragma once

#include <atomic>
#include <thread>

#include "bench_util.h"
#include "user_fixture.h"

namespace bench {

// Files and directories on a real disk, not tmpfs: the trees hold millions
// of inodes, more than a tmpfs usually allows. DIRCOMP_BENCH_DISK overrides.
inline fs::path disk_root() {
    if (const char* e = std::getenv("DIRCOMP_BENCH_DISK"); e && *e) return e;
    return "/var/tmp/dircomp-bench";
}

// Directory a/b/c holds F files, and 9 of every 10 such directories hold
// another level d of 100-file directories. File k of a directory differs in
// the second tree when its global number i has i % 60 == 0 (missing),
// 20 (another size) or 40 (another time); the second tree also has one file
// of its own in every 60th directory.
inline void make_tree(const fs::path& top, std::size_t n, bool second) {
    if (fixture_kind() == "user") return make_user_side(top, n, second, true);
    auto marker = top.string() + ".done";
    if (fs::exists(marker)) return;
    fs::remove_all(top);
    // About n entries: 10 x 10 x 10 directories c, each with 9 sub-directories
    // d of `per_d` files and `per_c` files of its own.
    const std::size_t dirs_c = 1000, dirs = 10 + 100 + dirs_c + dirs_c * 9;
    const std::size_t files = n > dirs ? n - dirs : 0;
    const std::size_t per_c_dir = files / dirs_c;  // files below one c
    const std::size_t per_d = per_c_dir * 9 / 10 / 9, per_c = per_c_dir - per_d * 9;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        char p[256];
        for (;;) {
            std::size_t c = next.fetch_add(1);
            if (c >= dirs_c) return;
            std::snprintf(p, sizeof p, "%s/a%zu/b%zu/c%zu", top.c_str(), c / 100, c / 10 % 10,
                          c % 10);
            fs::create_directories(p);
            std::size_t i = c * per_c_dir;  // global file number
            auto file = [&](const char* dir, std::size_t k) {
                char f[320];
                std::snprintf(f, sizeof f, "%s/IMG_%05zu.JPG", dir, k);
                bool missing = second && i % 60 == 0, bigger = second && i % 60 == 20,
                     newer = second && i % 60 == 40;
                ++i;
                if (missing) return;
                int fd = ::open(f, O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0) return;
                int r = ::ftruncate(fd, static_cast<off_t>(k % 100 + (bigger ? 1 : 0)));  // sparse
                (void)r;
                struct timespec ts[2] = {{1700000000, 0}, {1700000000 + (newer ? 7 : 0), 0}};
                ::futimens(fd, ts);
                ::close(fd);
            };
            for (std::size_t k = 0; k < per_c; ++k) file(p, k);
            for (int d = 0; d < 9; ++d) {
                char q[288];
                std::snprintf(q, sizeof q, "%s/d%d", p, d);
                fs::create_directories(q);
                for (std::size_t k = 0; k < per_d; ++k) file(q, k);
                struct timespec ts[2] = {{1700000000, 0}, {1700000000, 0}};
                ::utimensat(AT_FDCWD, q, ts, 0);
            }
            if (second && c % 60 == 0) {
                char f[320];
                std::snprintf(f, sizeof f, "%s/own.txt", p);
                int fd = ::open(f, O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0) ::close(fd);
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();
    // Directory times as the files left them differ between the trees; the
    // same for every directory, so only the files differ.
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        if (!it->is_directory()) continue;
        struct timespec ts[2] = {{1700000000, 0}, {1700000000, 0}};
        ::utimensat(AT_FDCWD, it->path().c_str(), ts, 0);
    }
    std::ofstream(marker) << n;
}

}  // namespace bench
