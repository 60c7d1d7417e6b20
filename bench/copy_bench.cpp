// The copy against rsync -a and cp -a, whole process against whole process,
// on the same disk: many small files missing in an empty target, a few large
// files, and a second run with nothing to do against compare on the same
// pair. Each case runs in turn with the others (alternating), the target
// removed before each run and not timed; the median is printed with the
// ratios. The copy flushes what it writes before it says it is done, the
// others do not: the cases "+ sync" give them the same durability (sync -f,
// one flush of the target's file system, timed with them).
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/statvfs.h>
#include <vector>

#include "process_runs.h"
#include "user_fixture.h"

using namespace bench;

namespace {

// Bytes that do not compress or repeat between files.
void fill(std::string& buf, std::uint64_t seed) {
    for (std::size_t k = 0; k < buf.size(); k += 8) {
        const std::uint64_t v = mix(seed + k);
        std::memcpy(&buf[k], &v, std::min<std::size_t>(8, buf.size() - k));
    }
}

bool write_whole(const fs::path& p, const std::string& bytes, const struct timespec& t) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const struct timespec ts[2] = {t, t};
    ok = ::futimens(fd, ts) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

// n files of 1 to 16 KiB, 100 a folder, with the user fixture's names and times.
std::uint64_t make_small(const fs::path& top, std::size_t n) {
    const auto marker = top.string() + ".done";
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) total += 1024 + mix(i) % (15 * 1024 + 1);
    if (fs::exists(marker)) return total;
    fs::remove_all(top);
    for (std::size_t d = 0; d < (n + 99) / 100; ++d)
        fs::create_directories(top / user_folder(d * 100));
    scrambled(n, [&](std::size_t i) {
        std::string bytes(1024 + mix(i) % (15 * 1024 + 1), '\0');
        fill(bytes, i << 20);
        write_whole(top / user_folder(i) / user_name(i, false), bytes, user_time(i));
    });
    write_whole(marker, "", user_time(0));
    return total;
}

// n files of `size` bytes.
void make_large(const fs::path& top, std::size_t n, std::uint64_t size) {
    const auto marker = top.string() + ".done";
    if (fs::exists(marker) && fs::file_size(top / user_name(0, false)) == size) return;
    fs::remove_all(top);
    fs::create_directories(top);
    std::string chunk(8u << 20, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        const int fd = ::open((top / user_name(i, false)).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (std::uint64_t done = 0; done < size; done += chunk.size()) {
            fill(chunk, (i << 40) + done);
            const std::size_t n_ =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
            if (::write(fd, chunk.data(), n_) != static_cast<ssize_t>(n_)) break;
        }
        const struct timespec t = user_time(i), ts[2] = {t, t};
        ::futimens(fd, ts);
        ::close(fd);
    }
    write_whole(marker, "", user_time(0));
}

struct Case {
    std::string name;
    std::vector<std::string> argv;
    bool fresh_target = true;  // the target removed before each run
    bool makes_target = true;  // else an empty target is made before each run
};

std::string shell_quoted(const std::string& s) {
    std::string o = "'";
    for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return o + "'";
}

// Each case once per round, after one round that is not counted.
std::map<std::string, CaseResult> alternate_fresh(const std::vector<Case>& cases,
                                                  const fs::path& target, int rounds) {
    std::map<std::string, CaseResult> out;
    for (int r = -1; r < rounds; ++r)
        for (const auto& c : cases) {
            if (c.fresh_target) {
                fs::remove_all(target);
                if (!c.makes_target) fs::create_directories(target);
                ::sync();  // the removal's writes are not the next run's
            }
            const auto run = run_process(c.argv);
            if (run.status != 0 && run.status != 1)
                std::fprintf(stderr, "copy_bench: %s exited %d\n", c.name.c_str(), run.status);
            if (r < 0) continue;
            auto& res = out[c.name];
            res.seconds.push_back(run.seconds);
            res.maxrss_kb = std::max(res.maxrss_kb, run.maxrss_kb);
        }
    return out;
}

void print(const std::string& title, const std::map<std::string, CaseResult>& res,
           const std::string& ours, const std::vector<std::string>& baselines) {
    std::printf("%s\n", title.c_str());
    for (const auto& [name, r] : res)
        std::printf("  %-28s %8.2f s  (peak %ld MB)\n", name.c_str(), r.median(),
                    r.maxrss_kb / 1024);
    const double mine = res.at(ours).median();
    for (const auto& b : baselines)
        std::printf("  %s / %s: %.2fx\n", ours.c_str(), b.c_str(), mine / res.at(b).median());
    std::fflush(stdout);
}

std::uint64_t free_bytes(const fs::path& p) {
    struct statvfs v {};
    return ::statvfs(p.c_str(), &v) == 0 ? std::uint64_t(v.f_bavail) * v.f_frsize : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dircomp;
    fs::path disk = "/var/tmp/dircomp-copy-bench";
    std::size_t files = 100000;
    double large_gb = 4;
    int runs = 3;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--dircomp=", 0) == 0)
            dircomp = a.substr(10);
        else if (a.rfind("--disk=", 0) == 0)
            disk = a.substr(7);
        else if (a.rfind("--files=", 0) == 0)
            files = std::stoul(a.substr(8));
        else if (a.rfind("--large-gb=", 0) == 0)
            large_gb = std::stod(a.substr(11));
        else if (a.rfind("--runs=", 0) == 0)
            runs = std::stoi(a.substr(7));
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr,
                         "usage: copy_bench --dircomp=EXE [--disk=DIR] [--files=N] "
                         "[--large-gb=G] [--runs=N] [--keep]\n");
            return 2;
        }
    }
    if (dircomp.empty()) {
        std::fprintf(stderr, "copy_bench: needs --dircomp=EXE\n");
        return 2;
    }
    runs = std::max(1, runs);
    fs::create_directories(disk);
    const fs::path work = disk / "work", target = disk / "target";
    const std::string sh_target = shell_quoted(target.string());
    auto copy_case = [&](const fs::path& src) {
        return Case{"dircomp copy",
                    {dircomp, "--work", work.string(), "copy", "-r", "--yes", src.string(),
                     target.string()},
                    true,
                    false};
    };
    auto baselines = [&](const fs::path& src, bool with_rsync) {
        const std::string s = shell_quoted(src.string());
        std::vector<Case> c;
        c.push_back({"cp -a", {"cp", "-a", src.string(), target.string()}});
        c.push_back({"cp -a + sync",
                     {"sh", "-c", "cp -a " + s + " " + sh_target + " && sync -f " + sh_target}});
        if (with_rsync) {
            c.push_back({"rsync -a", {"rsync", "-a", src.string() + "/", target.string() + "/"}});
            c.push_back(
                {"rsync -a + sync",
                 {"sh", "-c", "rsync -a " + s + "/ " + sh_target + "/ && sync -f " + sh_target}});
        }
        return c;
    };

    if (files > 0) {
        const fs::path src = disk / ("small-" + std::to_string(files));
        const std::uint64_t bytes = make_small(src, files);
        if (free_bytes(disk) < bytes + bytes / 4) {
            std::fprintf(stderr, "copy_bench: %s has no room for a copy of %.1f GB\n", disk.c_str(),
                         bytes / 1e9);
            return 1;
        }
        auto cases = baselines(src, true);
        cases.insert(cases.begin(), copy_case(src));
        const auto res = alternate_fresh(cases, target, runs);
        char title[160];
        std::snprintf(title, sizeof title,
                      "%zu files of 1-16 KiB (%.2f GB) into an empty target:", files, bytes / 1e9);
        print(title, res, "dircomp copy", {"rsync -a", "cp -a", "rsync -a + sync", "cp -a + sync"});

        // The target is whole now: a second run finds nothing to do.
        fs::remove_all(target);
        fs::create_directories(target);
        run_process(copy_case(src).argv);
        std::vector<Case> again = {
            copy_case(src),
            {"dircomp compare -r",
             {dircomp, "--work", work.string(), "compare", "-r", src.string(), target.string()}}};
        again[0].name = "dircomp copy (nothing to do)";
        for (auto& c : again) c.fresh_target = false;
        print("Run again with nothing to do:", alternate_fresh(again, target, runs),
              "dircomp copy (nothing to do)", {"dircomp compare -r"});
        fs::remove_all(target);
        if (!keep) fs::remove_all(src), fs::remove(src.string() + ".done");
    }

    if (large_gb > 0) {
        const std::size_t n = 40;
        std::uint64_t size = static_cast<std::uint64_t>(large_gb * 1e9 / n) & ~std::uint64_t(4095);
        const fs::path src = disk / "large";
        fs::remove_all(target);
        // Room for the source and one copy, and a margin for the others on the disk.
        const std::uint64_t room = free_bytes(disk) + (fs::exists(src) ? n * size : 0);
        if (room < 2 * n * size + (1u << 30)) {
            size = ((room > (1u << 30) ? room - (1u << 30) : 0) / (2 * n)) & ~std::uint64_t(4095);
            std::printf("(the disk has room for %.2f GB of large files only)\n", n * size / 1e9);
        }
        if (size < (1u << 20)) return 0;
        make_large(src, n, size);
        auto cases = baselines(src, false);
        cases.insert(cases.begin(), copy_case(src));
        char title[160];
        std::snprintf(title, sizeof title,
                      "%zu files of %.1f MB (%.2f GB) into an empty target:", n, size / 1e6,
                      n * size / 1e9);
        print(title, alternate_fresh(cases, target, runs), "dircomp copy",
              {"cp -a", "cp -a + sync"});
        fs::remove_all(target);
        if (!keep) fs::remove_all(src), fs::remove(src.string() + ".done");
    }
    return 0;
}
