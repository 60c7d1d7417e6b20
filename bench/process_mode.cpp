// The whole-process mode of the comparison benchmark. Every program runs as a
// child process with its standard output going to a file on disk and its
// standard error to /dev/null; the programs of one table take turns run after
// run (so a change in the machine's load falls on all of them), and each
// figure is the median of its runs.
#include "process_mode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "user_fixture.h"

namespace bench {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// What one run cost, as the parent measures it. The status stays -1 for a child that a signal
// ended, a value that none of the accepted statuses below equals.
struct Child {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system, all its threads
    long maxrss_kb = 0;
    int status = -1;
};

// Forks, points the child's standard streams away from the terminal and replaces it with the
// program, while the parent waits. The time therefore covers process creation, loading and exit as
// well as the work. argv must hold at least the program's name, which execvp looks up in PATH when
// it has no slash. A failed exec shows as status 127.
Child run_child(const std::vector<std::string>& argv, const fs::path& out) {
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The file is truncated at each run, so it holds the last program's output only. If it
        // can't be opened the output goes to /dev/null.
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(o >= 0 ? o : null, 1);
        ::dup2(null, 2);
        ::dup2(null, 0);
        // execvp wants an array of plain char pointers ended by a null pointer. The pointers
        // borrow from argv, which lives on in the child's copy of the memory until the exec
        // replaces it.
        std::vector<char*> args;
        for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // wait4 hands back the usage of this one child; getrusage with RUSAGE_CHILDREN would mix in
    // the children that ran before it.
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    Child c;
    c.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    c.maxrss_kb = ru.ru_maxrss;
    // Whole seconds and microseconds are added apart and joined at the end: 1 s 700000 us of user
    // time and 0 s 600000 us of system time give 1 + 1.3 = 2.3 s.
    c.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                    static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return c;
}

// Takes its own copy, so sorting leaves the caller's times in the order of the runs. An even count
// gives the mean of the middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5. No runs give 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool can_drop_caches() { return ::access("/proc/sys/vm/drop_caches", W_OK) == 0; }

// The sync has to come first: the kernel drops clean pages only, so data not yet written would
// stay in memory and the next run would not be cold.
void drop_caches() {
    ::sync();
    if (FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w")) {
        // 3 asks for both the page cache and the cached directory entries and inodes; a listing
        // depends on the latter more than on file contents.
        std::fputs("3\n", f);
        std::fclose(f);
    }
}

// One program of a table: its command line, its runs, its expected exit statuses.
struct Program {
    // The tables fill this struct by position, so the order of the fields matters. The last two
    // have defaults, which lets an initializer stop after the count of bad runs.
    std::string label;
    std::vector<std::string> argv;
    std::vector<int> ok_status;
    std::vector<double> times;
    long maxrss_kb = 0;
    int bad = 0;
    std::vector<double> cpu = {};           // seconds of user and system time
    std::vector<std::string> prepare = {};  // run, untimed, before each timed run
};

// Runs the programs in turn, `runs` rounds, the caches dropped before each
// run when `cold`.
int alternate(std::vector<Program>& ps, int runs, bool cold, const fs::path& out) {
    // Counts the runs that ended with an unexpected status, over all programs. Such a run still
    // adds its times to the medians; the program's own count lets a table mark its row.
    int bad = 0;
    for (int r = 0; r < runs; ++r) {
        for (auto& p : ps) {
            // The preparation goes before the drop, so that a cold run doesn't profit from what it
            // read. Its status is ignored and its output is overwritten by the timed run.
            if (!p.prepare.empty()) (void)run_child(p.prepare, out);
            if (cold) drop_caches();
            const Child c = run_child(p.argv, out);
            p.times.push_back(c.seconds);
            p.cpu.push_back(c.cpu_seconds);
            p.maxrss_kb = std::max(p.maxrss_kb, c.maxrss_kb);
            if (std::find(p.ok_status.begin(), p.ok_status.end(), c.status) == p.ok_status.end()) {
                ++p.bad;
                ++bad;
            }
        }
    }
    return bad;
}

}  // namespace

// Builds the two sides once and reuses them in later runs. Only the marker's existence is checked,
// not the count in it, so callers must give each n its own directories.
void make_pair(const fs::path& a, const fs::path& b, std::size_t n) {
    if (fixture_kind() == "user") {
        make_user_side(a, n, false, false);
        make_user_side(b, n, true, false);
        return;
    }
    // Entry i of directory one is missing from two when i % 30 == 0, has another
    // size when i % 30 == 10, another time when i % 30 == 20; two has N/30
    // entries of its own.
    auto make = [&](const fs::path& dir, bool second) {
        // The marker lies beside the directory, where the comparison doesn't see it, and is
        // written last. A build that was interrupted has none and is started afresh.
        const auto marker = dir.string() + ".done";
        if (fs::exists(marker)) return;
        fs::remove_all(dir);
        fs::create_directories(dir);
        // With n = 100 side two gets 3 entries of its own, g0000100 to g0000102, and lacks 4 of
        // side one's: 0, 30, 60 and 90.
        const std::size_t own = second ? n / 30 : 0;
        for (std::size_t i = 0; i < n + own; ++i) {
            char nm[32];
            if (i < n)
                std::snprintf(nm, sizeof nm, "f%07zu", i);
            else
                std::snprintf(nm, sizeof nm, "g%07zu", i);
            if (second && i < n && i % 30 == 0) continue;
            const int fd = ::open((dir / nm).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) continue;
            // Sizes run from 0 to 99 bytes, plus one for the changed entries: entry 40 has 40
            // bytes in one and 41 in two, as 40 % 30 is 10.
            const std::size_t len = i % 100 + (second && i % 30 == 10 ? 1 : 0);
            // A sparse size: the file system then keeps no block for the content.
            const int r = ::ftruncate(fd, static_cast<off_t>(len));
            (void)r;
            // The first time is the access time, the second the modification time. They are set
            // after ftruncate, which would otherwise leave the current time on the file.
            struct timespec ts[2] = {{1700000000, 0},
                                     {1700000000 + (second && i % 30 == 20 ? 7 : 0), 0}};
            ::futimens(fd, ts);
            ::close(fd);
        }
        std::ofstream(marker) << n;
    };
    make(a, false);
    make(b, true);
}

// Prints the start-up table if asked for, then one table for each size, place and cache state that
// can be measured. Returns the number of timed runs with an unexpected exit status, so 0 means
// that all ended as expected.
int run_process_mode(const ProcessOptions& o) {
    int bad = 0;
    const bool droppable = can_drop_caches();
    fs::create_directories(o.disk_root);
    const fs::path out = o.disk_root / "output.txt";
    std::printf("whole processes; working directories and output in %s (on disk)\n",
                o.disk_root.c_str());
    std::printf("medians of %d alternating runs; cold: %s\n", o.runs,
                droppable ? "caches dropped (echo 3 > /proc/sys/vm/drop_caches) before each run"
                          : "not measured: /proc/sys/vm/drop_caches is not writable here");
    char load[128] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(load, sizeof load, f)) load[0] = 0;
        std::fclose(f);
    }
    std::printf("load average at the start: %s\n", load);

    if (o.startup) {
        // Each build gets working directories of its own, so neither finds tables the other left
        // behind. The empty directories are only read and can be shared.
        const fs::path e1 = o.disk_root / "empty-one", e2 = o.disk_root / "empty-two";
        const fs::path work = o.disk_root / "work-empty";
        const fs::path work_before = o.disk_root / "work-empty-before";
        // The same on tmpfs: what the run costs without the disk's flushes.
        const fs::path mem = o.tmpfs_root / "work-empty",
                       mem_before = o.tmpfs_root / "work-empty-before";
        // Three files against none: a compare of them before each run has the
        // empty compare write every table anew.
        const fs::path f1 = o.disk_root / "three-one", work_other = o.disk_root / "work-other",
                       work_other_before = o.disk_root / "work-other-before";
        for (const auto& d :
             {e1, e2, work, work_before, mem, mem_before, f1, work_other, work_other_before})
            fs::create_directories(d);
        for (const char* n : {"a", "b", "c"}) std::ofstream(f1 / n) << n;
        // /bin/true must stay first: its median is taken below as the bare cost of starting a
        // process and subtracted from the others.
        std::vector<Program> ps = {{"/bin/true", {"/bin/true"}, {0}, {}, 0, 0, {}}};
        auto add = [&](const std::string& exe, const std::string& which, const fs::path& w,
                       const fs::path& m, const fs::path& other) {
            ps.push_back({"dircomp --version" + which, {exe, "--version"}, {0}, {}, 0, 0, {}});
            ps.push_back({"dircomp --help" + which, {exe, "--help"}, {0}, {}, 0, 0, {}});
            ps.push_back({"dircomp compare, two empty directories" + which,
                          {exe, "--work", w.string(), "compare", e1.string(), e2.string()},
                          {0},
                          {},
                          0,
                          0,
                          {}});
            ps.push_back({"  the same, working directory on tmpfs" + which,
                          {exe, "--work", m.string(), "compare", e1.string(), e2.string()},
                          {0},
                          {},
                          0,
                          0,
                          {}});
            // The preparation uses the same working directory as the timed run, so the tables of
            // the three files are what the empty compare finds there.
            ps.push_back({"  the same, after a compare of other directories" + which,
                          {exe, "--work", other.string(), "compare", e1.string(), e2.string()},
                          {0},
                          {},
                          0,
                          0,
                          {},
                          {exe, "--work", other.string(), "compare", f1.string(), e2.string()}});
        };
        add(o.dircomp, "", work, mem, work_other);
        if (!o.before.empty())
            add(o.before, " (before)", work_before, mem_before, work_other_before);
        // Runs this short vary a lot in proportion to their length, so at least 31 rounds are made
        // whatever the options say.
        const int runs = std::max(o.runs, 31);
        bad += alternate(ps, runs, false, out);
        const double base = median(ps[0].times);
        std::printf("\n== start-up (medians of %d; cpu: user and system time of all its threads)\n",
                    runs);
        std::printf("%-50s %9s %12s %9s %9s\n", "program", "ms", "- /bin/true", "cpu ms",
                    "peak MB");
        for (auto& p : ps)
            std::printf("%-50s %9.2f %12.2f %9.2f %9.1f\n", p.label.c_str(), median(p.times) * 1e3,
                        (median(p.times) - base) * 1e3, median(p.cpu) * 1e3, p.maxrss_kb / 1024.0);
    }

    for (const std::size_t n : o.sizes) {
        for (const auto& place : o.places) {
            const fs::path root = (place == "tmpfs" ? o.tmpfs_root : o.disk_root) /
                                  fixture_dir("pair-" + std::to_string(n));
            const fs::path a = root / "one", b = root / "two";
            make_pair(a, b, n);
            // The working directory stays on disk even when the fixture is on tmpfs, and is kept
            // between rounds, places and cache states of the same size.
            const fs::path work = o.disk_root / ("work-" + std::to_string(n));
            fs::create_directories(work);
            fs::create_directories(o.disk_root / ("work-before-" + std::to_string(n)));
            for (const auto& cache : o.caches) {
                const bool cold = cache == "cold";
                // Skipped with a note, since without the drop the figures would be warm ones under
                // a cold heading.
                if (cold && !droppable) {
                    std::printf(
                        "\n== %zu entries a side, fixture on %s, cold: not measured "
                        "(dropping the caches is not allowed here)\n",
                        n, place.c_str());
                    continue;
                }
                // Slow cases get about half the rounds, at least 3, and the | 1 makes the half odd
                // so that the median is a real run: 11 gives 5, 8 gives 4 | 1 = 5, and 2 gives 3.
                const int runs = cold || n >= 1000000 ? std::max(3, o.runs / 2 | 1) : o.runs;
                // The first three keep their places, as the ratios below read them by index;
                // additions go after them. The compare must exit with 1 because the sides differ.
                // rsync only lists under -n, so the pair stays unchanged, and the slashes make it
                // compare the directories' contents.
                std::vector<Program> ps = {
                    {"dircomp compare",
                     {o.dircomp, "--work", work.string(), "compare", a.string(), b.string()},
                     {1},
                     {},
                     0,
                     0},
                    {"rsync -n -r --itemize-changes",
                     {"rsync", "-n", "-r", "--itemize-changes", a.string() + "/", b.string() + "/"},
                     {0},
                     {},
                     0,
                     0},
                    {"rsync -n -r --itemize-changes --delete",
                     {"rsync", "-n", "-r", "--itemize-changes", "--delete", a.string() + "/",
                      b.string() + "/"},
                     {0},
                     {},
                     0,
                     0},
                };
                if (!o.before.empty())
                    ps.push_back({"dircomp compare, the build before",
                                  {o.before, "--work",
                                   (o.disk_root / ("work-before-" + std::to_string(n))).string(),
                                   "compare", a.string(), b.string()},
                                  {1},
                                  {},
                                  0,
                                  0});
                // Whether the sides differ depends on the fields compared, so both 0 and 1 are
                // accepted here.
                if (o.choices && !cold) {
                    const char* fields[] = {"name,size,attributes,date,time", "name", "size",
                                            "name,size", "none"};
                    for (const char* f : fields)
                        ps.push_back({std::string("dircomp compare --fields ") + f,
                                      {o.dircomp, "--work", work.string(), "compare", "--fields", f,
                                       a.string(), b.string()},
                                      {0, 1},
                                      {},
                                      0,
                                      0});
                }
                bad += alternate(ps, runs, cold, out);
                // The divisors of the ratio columns: the default compare, then rsync without and
                // with --delete. A ratio below 1 means faster than that program: 300 ms against
                // 600 ms prints 0.50.
                const double d = median(ps[0].times), r1 = median(ps[1].times),
                             r2 = median(ps[2].times);
                std::printf("\n== %zu entries a side, fixture on %s, %s (medians of %d)\n", n,
                            place.c_str(), cache.c_str(), runs);
                std::printf("%-48s %10s %9s %9s %9s %8s\n", "program", "ms", "/rsync", "/rsync-d",
                            "/default", "peak MB");
                for (auto& p : ps) {
                    const double t = median(p.times);
                    std::printf("%-48s %10.1f %9.2f %9.2f %9.2f %8.1f%s\n", p.label.c_str(),
                                t * 1e3, t / r1, t / r2, t / d, p.maxrss_kb / 1024.0,
                                p.bad ? "  (unexpected exit status)" : "");
                }
            }
        }
    }
    return bad;
}

}  // namespace bench
