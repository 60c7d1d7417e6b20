// The whole comparison run and each of its phases on two directories of N
// entries (about 10% differing), beside a bare single-threaded getdents64 +
// statx listing of both directories and beside `rsync -n -r --itemize-changes`
// on the same pair, with the peak resident memory of a `dircomp compare` process.
// With --sshd=SCRIPT (scripts/test-sshd), also a remote side over ssh to
// 127.0.0.1 beside `rsync -n -r --itemize-changes -e ssh` on the same sshd,
// process against process.
// With --trees, whole processes against whole processes instead: `dircomp
// compare -r` on two trees against rsync and find, and the flat one-level case
// against a baseline build of dircomp, the working directory on disk.
// With --changes, `dircomp compare` processes that derive the changed and moved
// lists against ones that do not, and --brief on identical trees against the
// plain lists, flat and in trees, process against process on disk.
// With --tolerances, `dircomp compare` processes with matching tolerances against
// exact ones of the same fields, process against process on disk.
// With --parallel[=K], K `dircomp compare -r` processes at once against one
// alone on the same trees, with their own working directories and sharing the
// default one, process against process on disk.
#include <cstdlib>
#include <map>
#include <string>
#include <sys/wait.h>
#include <tuple>

#include "bench_util.h"
#include "compare/compare_run.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/setup.h"
#include "host/tables/table.h"
#include "process_mode.h"
#include "process_runs.h"
#include "tree_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// A whole process, timed, with its peak memory.
using Child = bench::ChildRun;
Child run_child(const std::vector<std::string>& argv) { return bench::run_process(argv); }

// The page record that timed_run hands to compare_run. It stores references, not copies, so the
// environment and the page fields must outlive it; in timed_run both are locals declared before
// it.
class NullRecord : public dircomp::PageRecord {
  public:
    explicit NullRecord(host::Env& env, const dircomp::PageFields& f) : env_(env), f_(f) {}
    void dataendedit() override {
        // A failure would show in the tables the run then writes.
        std::ignore = host::write_directory_pair(env_.paths, f_.Directory_one, f_.Directory_two);
    }

  private:
    host::Env& env_;
    const dircomp::PageFields& f_;
};

// What one in-process run yields. The phases stand in the order their messages came, each with its
// label and its seconds; ok is true when the run reported Completed.
struct RunTimes {
    double total = 0;
    std::vector<std::pair<std::string, double>> phases;
    bool ok = false;
};

// Times one comparison inside this process and splits it into phases by listening to the screen
// messages. A message announces the phase that follows, so the time since the previous message is
// booked under the previous text. With messages "A" after 10 ms and "B" after 30 ms, the list
// holds start 10 ms and A 20 ms. The time after the last message goes into the total but into no
// phase, so the phases can add up to less than the total.
RunTimes timed_run(const bench::fs::path& work, const bench::fs::path& a, const bench::fs::path& b,
                   const dircomp::CompareFields& fields) {
    host::Env env;
    env.paths = host::HostPaths(work);
    // Setup comes before the clock starts, so preparing the working directory is not part of the
    // measured time. Without a working directory there is nothing to measure, hence the abort.
    if (!host::setup_work_dir(env.paths)) std::abort();
    dircomp::PageFields page{a.string(), b.string(), fields, "No", {}};
    host::RecordingScreen screen;
    RunTimes rt;
    // Label for the stretch before the first message; main leaves it out when it prints the
    // phases.
    std::string current = "start";
    auto t0 = Clock::now();
    auto mark = t0;
    // The callback captures the locals by reference, which holds because the screen lives no
    // longer than this function.
    screen.on_message = [&](std::string_view text) {
        auto now = Clock::now();
        rt.phases.emplace_back(current, std::chrono::duration<double>(now - mark).count());
        // An empty message closes a phase without naming the next, so the next gets the label
        // "end". That label reaches the list just when a further message follows.
        current = text.empty() ? "end" : std::string(text);
        mark = now;
    };
    NullRecord rec(env, page);
    rt.ok = dircomp::compare_run(env, screen, rec, page) == dircomp::RunOutcome::Completed;
    rt.total = std::chrono::duration<double>(Clock::now() - t0).count();
    return rt;
}

// Starts the private sshd, runs each case `runs` times and prints the best.
int remote_cases(const bench::fs::path& root, const bench::fs::path& work, const std::string& exe,
                 const std::string& sshd_script, const bench::fs::path& a, const bench::fs::path& b,
                 int runs) {
    // The script gets this directory for both start and stop, and the ssh configuration used below
    // is read from it.
    auto dir = root / "sshd";
    bench::fs::create_directories(dir);
    auto start = run_child({sshd_script, "start", dir.string()});
    // A server that does not start skips the remote cases and returns 0, so a machine that cannot
    // run it does not fail the whole benchmark.
    if (start.status != 0) {
        std::printf("remote cases skipped: the sshd did not start (%d)\n", start.status);
        return 0;
    }
    // One string holding a whole command line: it is passed as a single argument, to rsync through
    // -e and to dircomp through --ssh, so both reach the same server with the same settings.
    const std::string ssh = "ssh -F " + (dir / "ssh_config").string();
    const std::string remote_a = "dircomp-test:" + a.string();
    // Keeps the fastest of the runs, with the memory and status that belong to that same run. The
    // first unexpected exit ends the case and returns -1 seconds, which the last line of the
    // function turns into a failure.
    auto best = [&](const std::vector<std::string>& argv, int want) {
        Child c{1e99, 0, 0};
        for (int r = 0; r < runs; ++r) {
            auto x = run_child(argv);
            if (x.status != want) {
                std::printf("  %s exited %d\n", argv[0].c_str(), x.status);
                return Child{-1, 0, x.status};
            }
            if (x.seconds < c.seconds) c = x;
        }
        return c;
    };
    // rsync's itemized list says the differences, so it exits 0; dircomp exits 1.
    Child rs = best(
        {"rsync", "-n", "-r", "--itemize-changes", "-e", ssh, remote_a + "/", b.string() + "/"}, 0);
    // The remote side is this same machine, so the local path of the executable is also valid as
    // the path of the remote program.
    Child with = best({exe, "--work", work.string(), "compare", "--format", "csv", "--ssh", ssh,
                       "--remote-dircomp", exe, remote_a, b.string()},
                      1);
    // The path names no program, which makes this the case without dircomp on the remote side; the
    // rest of the command is the same as above, so the two rows differ in that alone.
    Child without = best({exe, "--work", work.string(), "compare", "--format", "csv", "--ssh", ssh,
                          "--remote-dircomp", "/nonexistent", remote_a, b.string()},
                         1);
    std::printf("%-46s %10s %10s %10s\n", "remote side over ssh to 127.0.0.1", "ms", "MB",
                "/rsync");
    // The last column is the case's time over rsync's, so the rsync row itself shows 1.00. A case
    // that failed carries -1 seconds and prints as -1000.0 ms.
    auto row = [&](const char* name, const Child& c) {
        std::printf("%-46s %10.1f %10.1f %10.2f\n", name, c.seconds * 1e3, c.maxrss_kb / 1024.0,
                    c.seconds / rs.seconds);
    };
    row("rsync -n -r --itemize-changes -e ssh", rs);
    row("dircomp compare HOST:A B (dircomp there)", with);
    row("dircomp compare HOST:A B (find there)", without);
    // The server is stopped after the last case that needs it. The result of stopping is ignored,
    // since the measurements are already taken.
    std::ignore = run_child({sshd_script, "stop", dir.string()});
    return (rs.seconds < 0 || with.seconds < 0 || without.seconds < 0) ? 1 : 0;
}

// Reads the first number of /proc/loadavg, the one-minute average. It yields 0 when the file
// cannot be opened or does not begin with a number; the value is for printing and decides nothing.
double load_average() {
    double l = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &l) != 1) l = 0;
        std::fclose(f);
    }
    return l;
}

// Each case's median over alternating rounds, as a ratio to rsync and to find,
// with its peak resident memory; false when a case did not exit as it should.
bool print_processes(const char* title, const std::vector<bench::ProcessCase>& cases,
                     const std::map<std::string, int>& statuses, int rounds) {
    // The heading is printed in two halves around the runs: this half reads the load before they
    // start, the one after alternate reads it once they are done.
    std::printf("\n== %s (load average %.1f before, ", title, load_average());
    auto res = bench::alternate(cases, rounds);
    std::printf("%.1f after; median of %d alternating runs)\n", load_average(), rounds);
    // The ratios are looked up by name, so the list must hold cases called exactly "rsync" and
    // "find", as rsync_case and find_case name them.
    const double rsync = res["rsync"].median(), find = res["find"].median();
    std::printf("%-34s %10s %8s %8s %10s %6s\n", "case", "ms", "/rsync", "/find", "peak MB",
                "exit");
    bool ok = true;
    for (const auto& c : cases) {
        const auto& r = res[c.name];
        std::printf("%-34s %10.1f %8.2f %8.2f %10.1f %6d\n", c.name.c_str(), r.median() * 1e3,
                    r.median() / rsync, r.median() / find, r.maxrss_kb / 1024.0, r.status);
        // A case without an entry in the expected statuses is shown but not judged; the callers
        // here give entries for the dircomp cases and none for rsync and find. The row is printed
        // before the check, so a failing case can still be read in the table.
        if (auto it = statuses.find(c.name); it != statuses.end() && it->second != r.status)
            ok = false;
    }
    return ok;
}

// Whole trees and the flat case, process against process, everything on disk.
int process_benchmark(std::size_t tree_n, std::size_t flat_n, const std::string& dircomp_exe,
                      const std::string& baseline_exe, int rounds) {
    // Status 2 marks a wrong command line, 1 a case that exited unexpectedly, and 0 success.
    if (dircomp_exe.empty()) {
        std::fprintf(stderr, "--trees needs --dircomp=EXE\n");
        return 2;
    }
    const auto root = bench::disk_root();
    std::printf("on disk: %s\n", root.c_str());
    int failures = 0;
    // Printing the size and the modification time makes find read the metadata of the entries and
    // not just their names. The doubled backslash hands find a literal \n, which find itself turns
    // into a line break.
    auto find_case = [](const bench::fs::path& a, const bench::fs::path& b) {
        return bench::ProcessCase{"find",
                                  {"find", a.string(), b.string(), "-printf", "%P %s %T@\\n"}};
    };
    // The trailing slashes make rsync compare the contents of the two directories; without the one
    // on the source it would look for a directory of that name inside the target. With -n nothing
    // is copied, so the fixture stays as it is between rounds.
    auto rsync_case = [](const bench::fs::path& a, const bench::fs::path& b) {
        return bench::ProcessCase{
            "rsync",
            {"rsync", "-n", "-r", "--itemize-changes", a.string() + "/", b.string() + "/"}};
    };
    // A count of 0 skips the part, so --trees=0 runs the flat case alone and --flat=0 the trees
    // alone.
    if (tree_n > 0) {
        const auto dir = root / bench::fixture_dir("trees-" + std::to_string(tree_n));
        bench::make_tree(dir / "one", tree_n, false);
        // The flag is what sets the two sides apart: true here gives a pair that differs, so exit
        // 1 is expected below, while changes_benchmark passes false for both sides and expects
        // exit 0.
        bench::make_tree(dir / "two", tree_n, true);
        bench::fs::create_directories(dir / "work");
        const std::vector<bench::ProcessCase> cases = {
            {"dircomp compare -r",
             {dircomp_exe, "--work", (dir / "work").string(), "compare", "-r", "--format", "csv",
              (dir / "one").string(), (dir / "two").string()}},
            rsync_case(dir / "one", dir / "two"),
            find_case(dir / "one", dir / "two"),
        };
        const std::string title = std::to_string(tree_n) + " entries a side, whole trees";
        if (!print_processes(title.c_str(), cases, {{"dircomp compare -r", 1}}, rounds)) ++failures;
    }
    if (flat_n > 0) {
        const auto dir = root / bench::fixture_dir("pair-" + std::to_string(flat_n));
        bench::make_pair(dir / "one", dir / "two", flat_n);
        bench::fs::create_directories(dir / "work");
        // The baseline build gets a working directory of its own, so neither build meets what the
        // other left behind.
        bench::fs::create_directories(dir / "work-baseline");
        // The same pair whole (-r) and with an exclusion that matches nothing:
        // on a flat pair both list what plain compare lists.
        const std::vector<std::pair<std::string, std::vector<std::string>>> forms = {
            {"", {}}, {" -r", {"-r"}}, {" --exclude", {"--exclude", "zzz-none"}}};
        std::vector<bench::ProcessCase> cases;
        std::map<std::string, int> statuses;
        // Adds one case per form for a build and records that it should exit 1, as the pair
        // differs. For the name "dircomp compare" this gives "dircomp compare", "dircomp compare
        // -r" and "dircomp compare --exclude". The names are the keys under which results and
        // statuses are found again, so they must differ between the builds.
        auto add = [&](const std::string& name, const std::string& exe, const char* work) {
            for (const auto& [suffix, extra] : forms) {
                std::vector<std::string> argv{exe, "--work", (dir / work).string(), "compare"};
                argv.insert(argv.end(), extra.begin(), extra.end());
                argv.insert(argv.end(),
                            {"--format", "csv", (dir / "one").string(), (dir / "two").string()});
                cases.push_back({name + suffix, argv});
                statuses[name + suffix] = 1;
            }
        };
        add("dircomp compare", dircomp_exe, "work");
        if (!baseline_exe.empty()) add("baseline dircomp compare", baseline_exe, "work-baseline");
        cases.push_back(rsync_case(dir / "one", dir / "two"));
        cases.push_back(find_case(dir / "one", dir / "two"));
        const std::string title = std::to_string(flat_n) + " entries a side, one level";
        if (!print_processes(title.c_str(), cases, statuses, rounds)) ++failures;
    }
    return failures ? 1 : 0;
}

// Runs side by side: K `dircomp compare -r` processes at once on the same pair
// of trees against one alone, each once per round in turn; with their own
// working directories (--work), and sharing the default one (HOME set to a
// folder of the benchmark's, so each run finds it busy and works in a private
// one of its own). Everything on disk.
int parallel_benchmark(std::size_t n, int k, const std::string& dircomp_exe, int rounds) {
    if (dircomp_exe.empty()) {
        std::fprintf(stderr, "--parallel needs --dircomp=EXE\n");
        return 2;
    }
    const auto root = bench::disk_root();
    std::printf("on disk: %s\n", root.c_str());
    const auto dir = root / bench::fixture_dir("trees-" + std::to_string(n));
    bench::make_tree(dir / "one", n, false);
    bench::make_tree(dir / "two", n, true);
    const auto home = dir / "parallel-home";
    bench::fs::create_directories(home);
    // A shell starts them and waits for all: the same shell runs the one alone.
    auto runs = [&](int count, bool own_work) {
        // Collects one shell command line in which each run ends in "&" and so goes to the
        // background. For two runs it has the shape 'EXE' ... & 'EXE' ... & wait, and the time of
        // the shell is the time until the slowest run is done.
        std::string s;
        for (int i = 0; i < count; ++i) {
            const auto work = dir / ("parallel-work-" + std::to_string(i));
            bench::fs::create_directories(work);
            // The single quotes keep paths with blanks in one piece when the shell splits the
            // line. A run gets either its own --work or a HOME set for that command alone, so the
            // benchmark does not use the user's own home.
            s += (own_work ? "" : "HOME='" + home.string() + "' ") + "'" + dircomp_exe + "' " +
                 (own_work ? "--work '" + work.string() + "' " : "") + "compare -r --format csv '" +
                 (dir / "one").string() + "' '" + (dir / "two").string() + "' >/dev/null & ";
        }
        // A wait without operands returns 0 whatever the background runs exit with, so the 1 that
        // stands for differing trees does not show in the status of the shell. This benchmark
        // accordingly judges no statuses.
        return std::vector<std::string>{"sh", "-c", s + "wait"};
    };
    const std::string kk = std::to_string(k);
    // The order matters: the cases come in twos, one run alone and then K at once with the same
    // kind of working directory. The loop that prints the ratios finds the base of a case by its
    // position.
    const std::vector<bench::ProcessCase> cases = {
        {"one alone, --work", runs(1, true)},
        {kk + " at once, --work", runs(k, true)},
        {"one alone, default work dir", runs(1, false)},
        {kk + " at once, default work dir", runs(k, false)},
    };
    std::printf("\n== %zu entries a side, whole trees, %d runs at once (load average %.1f before, ",
                n, k, load_average());
    auto res = bench::alternate(cases, rounds);
    std::printf("%.1f after; median of %d alternating rounds)\n", load_average(), rounds);
    std::printf("%-36s %10s %12s\n", "case", "ms", "/one alone");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Rounds the index down to an even number, which is the run alone of the same two: 0 and 1
        // use case 0, 2 and 3 use case 2.
        const double alone = res[cases[i - i % 2].name].median();
        const double m = res[cases[i].name].median();
        // A ratio of 1.00 for K runs means that K at once took no longer than one alone; a ratio
        // of K means that nothing was gained over running them in turn.
        std::printf("%-36s %10.1f %12.2f\n", cases[i].name.c_str(), m * 1e3, m / alone);
    }
    return 0;
}

// Matching tolerances: each loose comparison a whole process against the exact
// comparison of the same fields, also a whole process, alternating, on disk.
int tolerance_benchmark(const std::vector<std::size_t>& sizes, const std::string& dircomp_exe,
                        int rounds) {
    if (dircomp_exe.empty()) {
        std::fprintf(stderr, "--tolerances needs --dircomp=EXE\n");
        return 2;
    }
    const auto root = bench::disk_root();
    std::printf("on disk: %s\n", root.c_str());
    // One loose comparison and the exact one it is measured against. The limit is printed beside
    // the ratio for the reader; going past it does not change the exit status.
    struct Loose {
        std::string name;
        std::vector<std::string> exact, loose;
        double limit;
    };
    const std::vector<std::string> sdt{"--fields", "size,date,time"};
    // Takes the list by value and extends that copy, so the shared field options stay unchanged
    // for the exact case.
    auto with = [](std::vector<std::string> v, std::initializer_list<const char*> more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    // The exact options here are either empty or the size,date,time list. The table below picks
    // the base by testing for empty alone, so a loose case on other fields would need its own
    // exact case and a wider choice there.
    const std::vector<Loose> loose = {
        {"defaults, --time-window 2", {}, {"--time-window", "2"}, 1.3},
        {"defaults, --time-window 2 --ignore-hour-shift",
         {},
         {"--time-window", "2", "--ignore-hour-shift"},
         1.3},
        {"defaults, --names nocase", {}, {"--names", "nocase"}, 1.3},
        {"size,date,time, --time-window 2", sdt, with(sdt, {"--time-window", "2"}), 2.0},
    };
    int failures = 0;
    for (std::size_t n : sizes) {
        const auto dir = root / bench::fixture_dir("pair-" + std::to_string(n));
        bench::make_pair(dir / "one", dir / "two", n);
        bench::fs::create_directories(dir / "work");
        auto argv = [&](const std::vector<std::string>& options) {
            std::vector<std::string> v{dircomp_exe, "--work",   (dir / "work").string(),
                                       "compare",   "--format", "csv"};
            v.insert(v.end(), options.begin(), options.end());
            v.push_back((dir / "one").string());
            v.push_back((dir / "two").string());
            return v;
        };
        // Two exact cases serve as bases for the four loose ones: three are held against the
        // defaults, one against size,date,time. They run in the same rounds as the loose cases, so
        // a change in the load of the machine touches both sides of a ratio.
        std::vector<bench::ProcessCase> cases = {{"exact, defaults", argv({})},
                                                 {"exact, size,date,time", argv(sdt)}};
        for (const auto& l : loose) cases.push_back({l.name, argv(l.loose)});
        std::printf("\n== %zu entries a side, tolerances (load average %.1f before, ", n,
                    load_average());
        auto res = bench::alternate(cases, rounds);
        std::printf("%.1f after; median of %d alternating runs)\n", load_average(), rounds);
        std::printf("%-48s %10s %10s %8s %6s %9s\n", "case", "exact ms", "loose ms", "ratio",
                    "limit", "peak MB");
        for (const auto& c : cases)
            if (res[c.name].status != 1) ++failures;  // the pair differs
        for (const auto& l : loose) {
            // These two strings must match the names given to the exact cases above, since results
            // are found by name.
            const auto& e = res[l.exact.empty() ? "exact, defaults" : "exact, size,date,time"];
            const auto& x = res[l.name];
            std::printf("%-48s %10.1f %10.1f %8.2f %6.1f %9.1f\n", l.name.c_str(), e.median() * 1e3,
                        x.median() * 1e3, x.median() / e.median(), l.limit, x.maxrss_kb / 1024.0);
        }
    }
    return failures ? 1 : 0;
}
// Reading snapshots: a comparison with a snapshot of directory one (either
// form) against an empty directory, where the reading is most of the work,
// and against directory two; this build beside the baseline, alternating,
// on disk. The snapshots are taken once, by this build, in the form both read.
int snapshot_benchmark(const std::vector<std::size_t>& sizes, const std::string& dircomp_exe,
                       const std::string& baseline_exe, int rounds) {
    // Both builds are required here, unlike in --trees, because every ratio in the table is this
    // build over the baseline.
    if (dircomp_exe.empty() || baseline_exe.empty()) {
        std::fprintf(stderr, "--snapshots needs --dircomp=EXE and --baseline=EXE\n");
        return 2;
    }
    const auto root = bench::disk_root();
    std::printf("on disk: %s\n", root.c_str());
    int failures = 0;
    for (std::size_t n : sizes) {
        const auto dir = root / bench::fixture_dir("pair-" + std::to_string(n));
        bench::make_pair(dir / "one", dir / "two", n);
        for (const char* d : {"work", "work-baseline", "empty"})
            bench::fs::create_directories(dir / d);
        const std::string one = (dir / "one").string();
        const auto jsonl = dir / "one.jsonl", db = dir / "one.db";
        // The JSON Lines snapshot goes to the program's standard output, which run_process is
        // given a file for; the SQLite one is written by the program to the path after -o. If the
        // first fails the second is not tried, and the benchmark ends, as there is nothing to
        // read.
        if (bench::run_process({dircomp_exe, "snapshot", one, "-o", "-"}, jsonl.string()).status ||
            bench::run_process({dircomp_exe, "snapshot", one, "-o", db.string()}).status) {
            std::fprintf(stderr, "cannot take the snapshots of %s\n", one.c_str());
            return 1;
        }
        // One comparison of a snapshot with a directory. The name is the key for this build's
        // result, and with "baseline " in front for the other's.
        struct Side {
            const char* name;
            std::string snapshot, other;
            int status;
        };
        // The four cases expect exit 1: the second directory differs from the first, and so does
        // an empty one, since the snapshot has entries that it lacks.
        const Side sides[] = {{"JSON Lines, empty", jsonl.string(), (dir / "empty").string(), 1},
                              {"JSON Lines, two", jsonl.string(), (dir / "two").string(), 1},
                              {"SQLite, empty", db.string(), (dir / "empty").string(), 1},
                              {"SQLite, two", db.string(), (dir / "two").string(), 1}};
        // For each side this build comes first and the baseline right after it, so the two times
        // that form a ratio are taken close together. The flag picks the name, the executable and
        // the working directory together.
        std::vector<bench::ProcessCase> cases;
        for (const auto& s : sides)
            for (bool base : {false, true})
                cases.push_back({std::string(base ? "baseline " : "") + s.name,
                                 {base ? baseline_exe : dircomp_exe, "--work",
                                  (dir / (base ? "work-baseline" : "work")).string(), "compare",
                                  "--format", "csv", s.snapshot, s.other}});
        std::printf("\n== a snapshot of %zu entries (load average %.1f before, ", n,
                    load_average());
        auto res = bench::alternate(cases, rounds);
        std::printf("%.1f after; median of %d alternating runs)\n", load_average(), rounds);
        std::printf("%-20s %12s %10s %8s %9s %9s\n", "compare SNAPSHOT DIR", "baseline ms", "ms",
                    "ratio", "base MB", "peak MB");
        for (const auto& s : sides) {
            const auto& b = res[std::string("baseline ") + s.name];
            const auto& x = res[s.name];
            // The ratio is this build's median over the baseline's, so a value below 1.00 means
            // that this build is faster.
            std::printf("%-20s %12.1f %10.1f %8.2f %9.1f %9.1f\n", s.name, b.median() * 1e3,
                        x.median() * 1e3, x.median() / b.median(), b.maxrss_kb / 1024.0,
                        x.maxrss_kb / 1024.0);
            if (b.status != s.status || x.status != s.status) ++failures;
        }
    }
    return failures ? 1 : 0;
}

// The changed and moved lists: each case a whole process against the same
// comparison without them, alternating, on disk.
int changes_benchmark(const std::vector<std::size_t>& sizes, const std::string& dircomp_exe,
                      int rounds) {
    if (dircomp_exe.empty()) {
        std::fprintf(stderr, "--changes needs --dircomp=EXE\n");
        return 2;
    }
    const auto root = bench::disk_root();
    std::printf("on disk: %s\n", root.c_str());
    // One command of the comparison: its name, the two directories, the options placed before them
    // and the exit status it should have, 1 for pairs that differ and 0 for identical trees.
    struct Pair {
        const char* name;
        std::string one, two;
        std::vector<std::string> options;
        int status;
    };
    // Names two entries of the list of pairs, the case and its base. Both must be spelled as they
    // are there, because the results are found by name. The limit is printed and not enforced.
    struct Ratio {
        const char* name;
        const char* base;
        double limit;
    };
    // Text output needs --changes to get the changed and moved lists, so there the plain command
    // is the base. JSON carries them unless told otherwise, so there the base is the longer
    // command, which names the lists it wants.
    const Ratio ratios[] = {
        {"flat, text --changes", "flat, text", 1.15},
        {"flat, json", "flat, json without them", 1.15},
        {"trees, text --changes", "trees, text", 1.15},
        {"trees, json", "trees, json without them", 1.15},
        {"identical trees, --brief", "identical trees, text", 1.0},
    };
    int failures = 0;
    for (std::size_t n : sizes) {
        const auto flat = root / bench::fixture_dir("pair-" + std::to_string(n));
        bench::make_pair(flat / "one", flat / "two", n);
        const auto trees = root / bench::fixture_dir("trees-" + std::to_string(n));
        bench::make_tree(trees / "one", n, false);
        bench::make_tree(trees / "two", n, true);
        // Both sides are built with the same flag, which makes the trees identical. They have
        // their own fixture name so that they do not replace the differing trees of the same size.
        const auto same = root / bench::fixture_dir("same-trees-" + std::to_string(n));
        bench::make_tree(same / "one", n, false);
        bench::make_tree(same / "two", n, false);
        const auto work = root / bench::fixture_dir("changes-work-" + std::to_string(n));
        bench::fs::create_directories(work);
        // Names the lists to be written and leaves out changed and moved, which gives the JSON
        // cases their base.
        const std::vector<std::string> none = {"--lists", "both,one,two,trouble"};
        // Each pair's first run after another pair reads the inodes the other
        // pushed out of the cache: a warm-up run of it goes first, not counted.
        const std::vector<std::string> warm = {"--lists", "trouble"};
        // The order is part of the measurement. Each group opens with its warm-up, and the turning
        // step below finds the groups by the text "warm-up" in the names, so a new group needs
        // such an entry first and no other entry may contain that text.
        const Pair pairs[] = {
            {"flat, warm-up", flat / "one", flat / "two", warm, 1},
            {"flat, text", flat / "one", flat / "two", {}, 1},
            {"flat, text --changes", flat / "one", flat / "two", {"--changes"}, 1},
            {"flat, json without them",
             flat / "one",
             flat / "two",
             {"--format", "json", none[0], none[1]},
             1},
            {"flat, json", flat / "one", flat / "two", {"--format", "json"}, 1},
            {"trees, warm-up", trees / "one", trees / "two", {"-r", warm[0], warm[1]}, 1},
            {"trees, text", trees / "one", trees / "two", {"-r"}, 1},
            {"trees, text --changes", trees / "one", trees / "two", {"-r", "--changes"}, 1},
            {"trees, json without them",
             trees / "one",
             trees / "two",
             {"-r", "--format", "json", none[0], none[1]},
             1},
            {"trees, json", trees / "one", trees / "two", {"-r", "--format", "json"}, 1},
            {"identical trees, warm-up", same / "one", same / "two", {"-r", warm[0], warm[1]}, 0},
            {"identical trees, text", same / "one", same / "two", {"-r"}, 0},
            {"identical trees, --brief", same / "one", same / "two", {"-r", "--brief"}, 0},
        };
        std::vector<bench::ProcessCase> cases;
        for (const auto& p : pairs) {
            std::vector<std::string> v{dircomp_exe, "--work", work.string(), "compare"};
            v.insert(v.end(), p.options.begin(), p.options.end());
            v.push_back(p.one);
            v.push_back(p.two);
            cases.push_back({p.name, v});
        }
        std::printf("\n== %zu entries a side, changed and moved (median of %d alternating runs)\n",
                    n, rounds);
        // Half the rounds in the order above, half with each pair's cases the
        // other way round, so that no case always runs right after its base.
        auto res = bench::alternate(cases, (rounds + 1) / 2);
        // The same cases with each group turned round behind its warm-up: warm-up, text,
        // --changes, json without, json becomes warm-up, json, json without, --changes, text. The
        // groups themselves keep their order.
        std::vector<bench::ProcessCase> turned;
        for (std::size_t at = 0; at < cases.size();) {
            std::size_t end = at + 1;  // a warm-up, then the pair's cases up to the next
            while (end < cases.size() && cases[end].name.find("warm-up") == std::string::npos)
                ++end;
            turned.push_back(cases[at]);
            // Walks from the last case of the group back to the one after the warm-up. With at = 0
            // and end = 5 it takes 4, 3, 2, 1; the test comes before the decrement, so the
            // unsigned index does not wrap.
            for (std::size_t k = end; k-- > at + 1;) turned.push_back(cases[k]);
            at = end;
        }
        // Adds the second half to the first under the same names. With 5 rounds, 3 ran in the
        // first order and 2 in the turned one. The samples are joined rather than two medians
        // averaged, so the median below is taken over all 5, and the peak memory is the larger of
        // the two.
        for (auto& [name, r] : bench::alternate(turned, rounds / 2)) {
            auto& into = res[name];
            into.seconds.insert(into.seconds.end(), r.seconds.begin(), r.seconds.end());
            into.cpu_seconds.insert(into.cpu_seconds.end(), r.cpu_seconds.begin(),
                                    r.cpu_seconds.end());
            into.maxrss_kb = std::max(into.maxrss_kb, r.maxrss_kb);
        }
        for (const auto& p : pairs)
            if (res[p.name].status != p.status) {
                std::printf("  %s exited %d\n", p.name, res[p.name].status);
                ++failures;
            }
        // Wall time, and the CPU time of the whole process (its threads
        // summed), which a loaded machine disturbs less.
        std::printf("%-28s %-28s %10s %10s %7s %10s %10s %7s %6s\n", "case", "against", "base ms",
                    "case ms", "ratio", "base cpu", "case cpu", "ratio", "limit");
        for (const auto& r : ratios) {
            // The first pair of medians is wall time and the second CPU time; both ratios are case
            // over base, so 1.15 means 15% more than without the lists.
            const double b = res[r.base].median(), x = res[r.name].median();
            const double bc = res[r.base].median_cpu(), xc = res[r.name].median_cpu();
            std::printf("%-28s %-28s %10.1f %10.1f %7.3f %10.1f %10.1f %7.3f %6.2f\n", r.name,
                        r.base, b * 1e3, x * 1e3, x / b, bc * 1e3, xc * 1e3, xc / bc, r.limit);
        }
    }
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    std::string dircomp_exe, baseline_exe, sshd_script;
    bool trees = false, tolerances = false, snapshots = false, changes = false;
    int parallel = 0;
    // These two counts belong to --trees alone; the other modes take their sizes from the plain
    // numbers on the command line.
    std::size_t tree_n = 1000000, flat_n = 100000;
    int rounds = 5;
    bool process = false, startup_only = false;
    bench::ProcessOptions po;
    // Splits a text at its commas and drops empty pieces, so "warm,,cold" gives "warm" and "cold",
    // and an empty text gives an empty list, which later brings in the defaults. The loop runs
    // while at <= size and each pass moves at least one past a comma or the end, so it finishes.
    auto list = [](const std::string& v) {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at <= v.size()) {
            auto comma = v.find(',', at);
            if (comma == std::string::npos) comma = v.size();
            if (comma > at) out.push_back(v.substr(at, comma - at));
            at = comma + 1;
        }
        return out;
    };
    // rfind with position 0 tests for a prefix, and the number given to substr or added to c_str
    // is the length of that prefix, so both must change together when an option is renamed. An
    // argument that matches no branch is read as an entry count.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--dircomp=", 0) == 0)
            dircomp_exe = a.substr(10);
        else if (a.rfind("--sshd=", 0) == 0)
            sshd_script = a.substr(7);
        else if (a.rfind("--baseline=", 0) == 0)
            baseline_exe = a.substr(11);
        else if (a.rfind("--fixture=", 0) == 0)
            bench::fixture_kind() = a.substr(10);
        else if (a == "--trees")
            trees = true;
        else if (a == "--tolerances")
            tolerances = true;
        else if (a == "--snapshots")
            snapshots = true;
        else if (a == "--changes")
            changes = true;
        else if (a == "--parallel")
            parallel = 4;
        else if (a.rfind("--parallel=", 0) == 0)
            parallel = std::atoi(a.c_str() + 11);
        else if (a.rfind("--trees=", 0) == 0) {
            // The form with a number both chooses the mode and sets its size, whereas --flat sets
            // a size without choosing the mode.
            trees = true;
            tree_n = std::strtoul(a.c_str() + 8, nullptr, 10);
        } else if (a.rfind("--flat=", 0) == 0)
            flat_n = std::strtoul(a.c_str() + 7, nullptr, 10);
        else if (a.rfind("--rounds=", 0) == 0)
            rounds = std::atoi(a.c_str() + 9);
        else if (a == "--process")
            process = true;
        else if (a.rfind("--before=", 0) == 0)
            po.before = a.substr(9);
        else if (a.rfind("--where=", 0) == 0)
            po.places = list(a.substr(8));
        else if (a.rfind("--cache=", 0) == 0)
            po.caches = list(a.substr(8));
        else if (a.rfind("--runs=", 0) == 0)
            po.runs = std::atoi(a.c_str() + 7);
        else if (a == "--no-choices")
            po.choices = false;
        else if (a == "--no-startup")
            po.startup = false;
        else if (a == "--startup-only")
            startup_only = true;
        else
            sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    }
    // The modes are tested in a fixed order, and the first one asked for runs and ends the
    // program, so giving two of them runs one. This mode uses just the first size from the command
    // line.
    if (parallel > 0)
        return parallel_benchmark(sizes.empty() ? 100000 : sizes.front(), parallel, dircomp_exe,
                                  rounds);
    if (trees) return process_benchmark(tree_n, flat_n, dircomp_exe, baseline_exe, rounds);
    if (changes)
        return changes_benchmark(sizes.empty() ? std::vector<std::size_t>{100000} : sizes,
                                 dircomp_exe, rounds);
    if (snapshots)
        return snapshot_benchmark(sizes.empty() ? std::vector<std::size_t>{100000, 1000000} : sizes,
                                  dircomp_exe, baseline_exe, rounds);
    if (tolerances)
        return tolerance_benchmark(
            sizes.empty() ? std::vector<std::size_t>{100000, 1000000} : sizes, dircomp_exe, rounds);
    // The defaults are filled in after the modes above, because those tell from an empty list that
    // they should use their own sizes.
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    if (process) {
        // Whole processes: the working directory and the output on disk, the
        // fixtures on tmpfs and on disk.
        if (dircomp_exe.empty()) {
            std::fprintf(stderr, "compare_bench --process needs --dircomp=EXE\n");
            return 2;
        }
        po.dircomp = dircomp_exe;
        // With --startup-only the list of sizes is handed over empty, even when sizes were given
        // on the command line.
        po.sizes = startup_only ? std::vector<std::size_t>{} : sizes;
        if (po.places.empty()) po.places = {"tmpfs", "disk"};
        if (po.caches.empty()) po.caches = {"warm", "cold"};
        po.tmpfs_root = bench::scratch_root();
        // A variable that is set but empty counts as not set, as in scratch_root.
        const char* disk = std::getenv("DIRCOMP_BENCH_DISK_DIR");
        po.disk_root =
            disk && *disk ? bench::fs::path(disk) : bench::fs::path("/var/tmp/dircomp-bench");
        return bench::run_process_mode(po) ? 1 : 0;
    }
    // From here on the comparison runs inside this process, on the scratch directory, with rsync
    // as a child process beside it.
    auto root = bench::scratch_root();
    std::printf("scratch: %s\n", root.c_str());
    const dircomp::CompareFields defaults{"Name", "Size", "", "Date", "Time"};
    // The first entry repeats the defaults. They are measured separately, with their phases, so
    // the loop over the choices starts at 1.
    const std::pair<const char*, dircomp::CompareFields> choices[] = {
        {"name,size,date,time", defaults},
        {"all five", {"Name", "Size", "Attributes", "Date", "Time"}},
        {"name", {"Name", "", "", "", ""}},
        {"size", {"", "Size", "", "", ""}},
        {"name,size", {"Name", "Size", "", "", ""}},
        {"none", {"", "", "", "", ""}},
    };
    int failures = 0;
    for (std::size_t n : sizes) {
        auto a = root / bench::fixture_dir("pair-" + std::to_string(n)) / "one";
        auto b = root / bench::fixture_dir("pair-" + std::to_string(n)) / "two";
        bench::make_pair(a, b, n);
        auto work = root / bench::fixture_dir("pair-" + std::to_string(n)) / "work";
        bench::fs::create_directories(work);
        // The largest sizes get 2 runs and the others 3, which keeps the whole benchmark from
        // growing too long.
        const int runs = n >= 1000000 ? 2 : 3;

        // Both directories are listed one after the other in a single thread. The result is the
        // divisor of the /bare column.
        double bare = bench::best_of(runs, [&] {
            bench::bare_listing(a);
            bench::bare_listing(b);
        });
        // Starts at a time that no run reaches, so the first run replaces it.
        RunTimes best;
        best.total = 1e99;
        for (int r = 0; r < runs; ++r) {
            auto t = timed_run(work, a, b, defaults);
            if (!t.ok) ++failures;
            // The whole result is taken over, so the phases printed later belong to the same run
            // as the total and are not a mix of several.
            if (t.total < best.total) best = t;
        }
        // The status kept is that of the fastest run. A status of 127, the usual sign of a command
        // that was not found, changes the heading below to say so.
        Child rs{1e99, 0, 0};
        for (int r = 0; r < runs; ++r) {
            auto c = run_child(
                {"rsync", "-n", "-r", "--itemize-changes", a.string() + "/", b.string() + "/"});
            if (c.seconds < rs.seconds) rs = c;
        }
        std::printf("\n== %zu entries a side (%s)\n", n, rs.status == 127 ? "rsync missing" : "");
        std::printf("%-46s %10s %10s %10s\n", "case", "ms", "/bare", "/rsync");
        // Prints a time in ms and as a multiple of the two baselines: 0.030 s against a bare
        // listing of 0.010 s and an rsync of 0.060 s gives 30.0, 3.00 and 0.50.
        auto row = [&](const std::string& name, double s) {
            std::printf("%-46s %10.1f %10.2f %10.2f\n", name.c_str(), s * 1e3, s / bare,
                        s / rs.seconds);
        };
        row("bare listing of both, 1 thread (baseline)", bare);
        row("rsync -n -r --itemize-changes", rs.seconds);
        row("compare run, default fields", best.total);
        for (auto& [phase, s] : best.phases)
            if (phase != "start") std::printf("    %-42s %10.1f\n", phase.c_str(), s * 1e3);
        for (size_t c = 1; c < std::size(choices); ++c) {
            double t = 1e99;
            for (int r = 0; r < runs; ++r) {
                auto x = timed_run(work, a, b, choices[c].second);
                if (!x.ok) ++failures;
                t = std::min(t, x.total);
            }
            // The last column sets this choice against the best default run of the same size,
            // which shows what the choice of fields alone costs or saves.
            std::printf("%-46s %10.1f %10.2f %10.2f   (%.2f of default)\n",
                        (std::string("compare run, ") + choices[c].first).c_str(), t * 1e3,
                        t / bare, t / rs.seconds, t / best.total);
        }
        if (!dircomp_exe.empty()) {
            // This single run is there to show the peak memory of a separate process, which the
            // runs inside this process cannot give. Its exit status is printed and does not count
            // as a failure.
            auto c = run_child({dircomp_exe, "--work", work.string(), "compare", "--format", "csv",
                                a.string(), b.string()});
            std::printf(
                "dircomp compare process (csv to /dev/null): %.1f ms, peak RSS %.1f MB, exit %d\n",
                c.seconds * 1e3, c.maxrss_kb / 1024.0, c.status);
        }
        if (!dircomp_exe.empty() && !sshd_script.empty())
            failures += remote_cases(root, work, dircomp_exe, sshd_script, a, b, runs);
    }
    // Brings the count down to 0 or 1, because the system keeps just the low 8 bits of an exit
    // status and a count of 256 would read as success.
    return failures ? 1 : 0;
}
