// The fault shim's sweep: each kind of call the program makes (reading and
// examining directories, opening, reading, writing, flushing, renaming,
// linking and closing files), failed once with EIO at each position in turn,
// in a comparison of one level, of whole trees, by content, against a
// snapshot, and in taking a snapshot. Whatever fails, the program either says
// so (exit 2 and a reason) or gives the very answer of a run without faults:
// never another answer with a normal exit status.
//
// Bounded for the suite: every position up to k_every, then evenly spread
// ones up to k_positions per kind. DIRCOMP_SWEEP_ALL=1 tries every position.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "fixture_dirs.h"
#include "host/tables/field_text.h"
#include "host/tables/table.h"
#include "run_program.h"
#include "temp_dir.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr long k_every = 24;
constexpr long k_positions = 40;
constexpr std::size_t k_at_once = 4;

const char* const k_calls[] = {"getdents", "stat",  "follow", "open",  "create", "read",
                               "write",    "fsync", "rename", "close", "link"};

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

struct Sweep {
    const char* name;
    // The command after the working directory; SNAP stands for a snapshot of
    // a taken beforehand, OUT for a file of the run's own.
    std::vector<std::string> args;
};

const Sweep k_sweeps[] = {
    {"Flat", {"compare", "A", "B"}},
    {"Trees", {"compare", "-r", "A", "B"}},
    {"Contents", {"compare", "-r", "--fields", "name,size,content", "A", "B"}},
    {"AgainstASnapshot", {"compare", "-r", "SNAP", "B"}},
    {"TakingASnapshot", {"snapshot", "-r", "A", "-o", "OUT"}},
};

class FaultSweep : public ::testing::TestWithParam<Sweep> {
  protected:
    void SetUp() override {
        // Same sizes where contents differ, so that only the content step
        // can tell them apart; one time for all, so that Time agrees.
        const std::map<std::string, std::pair<std::string, std::string>> files = {
            {"same.txt", {"abc", "abc"}}, {"differs.txt", {"aaaa", "aaab"}},
            {"sub/in.txt", {"1", "1"}},   {"sub/deep/x", {"y", "q"}},
            {"only-one", {"1", ""}},      {"only-two", {"", "2"}},
        };
        for (const auto& [name, texts] : files) {
            if (!texts.first.empty()) write_file(tmp / "a" / name, texts.first);
            if (!texts.second.empty()) write_file(tmp / "b" / name, texts.second);
        }
        set_times_below(tmp / "a");
        set_times_below(tmp / "b");
        const Outcome snap =
            run(tmp / "ref-snap", {"snapshot", "-r", dir("a"), "-o", dir("a.snap")}, "");
        ASSERT_EQ(snap.status, 0) << snap.err;
    }

    std::string dir(const char* name) const { return (tmp / name).string(); }

    std::vector<std::string> words(const Sweep& s, const fs::path& place) const {
        std::vector<std::string> w;
        for (const auto& a : s.args)
            w.push_back(a == "A"      ? dir("a")
                        : a == "B"    ? dir("b")
                        : a == "SNAP" ? dir("a.snap")
                        : a == "OUT"  ? (place / "out.snap").string()
                                      : a);
        return w;
    }

    // Starts dircomp in `place` (its working directory, cache and settings
    // there), with the shim failing as `faults` says; `count` has it count.
    // Spawned, not forked: copying this process's mappings for each of
    // hundreds of runs took longer than the runs.
    pid_t start(const fs::path& place, const std::vector<std::string>& args,
                const std::string& faults, bool count = false) {
        fs::create_directories(place);
        const std::string p = place.string();
        RunOptions o;
        o.env = {"XDG_CACHE_HOME=" + p + "/cache", "XDG_CONFIG_HOME=" + p + "/config",
                 "XDG_DATA_HOME=" + p + "/data",
                 // A sanitizer's report must not pass for the exit status 1 of a
                 // comparison that found differences.
                 "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0:exitcode=86",
                 "UBSAN_OPTIONS=halt_on_error=1:exitcode=87"};
        if (!faults.empty() || count) o.env.push_back(std::string("LD_PRELOAD=") + FAULT_SHIM);
        if (!faults.empty()) o.env.push_back("DIRCOMP_FAULTS=" + faults);
        if (count) o.env.push_back("DIRCOMP_FAULTS_COUNT=" + p + "/counts");
        o.out_file = place / "out";
        o.err_file = place / "err";
        std::vector<std::string> w = {"timeout",   "-s",     "KILL",     "60",
                                      DIRCOMP_EXE, "--work", p + "/work"};
        w.insert(w.end(), args.begin(), args.end());
        const pid_t pid = start_program(w, o);
        EXPECT_GT(pid, 0) << "cannot start dircomp";
        return pid;
    }

    static Outcome ended(const fs::path& place, int st) {
        return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), read_file(place / "out"),
                read_file(place / "err")};
    }

    Outcome run(const fs::path& place, const std::vector<std::string>& args,
                const std::string& faults, bool count = false) {
        const pid_t pid = start(place, args, faults, count);
        int st = 0;
        ::waitpid(pid, &st, 0);
        return ended(place, st);
    }

    // What a snapshot written under faults holds, as a comparison reads it.
    Outcome read_back(const fs::path& place) {
        return run(place / "check", {"compare", "-r", (place / "out.snap").string(), dir("a")}, "");
    }

    TempDir tmp;
};

// The tables a comparison leaves and DIRCOMP.DB's pair, as text: a run that
// ends normally must leave what a run without faults leaves, not only print it.
std::string tables_in(const fs::path& work) {
    std::string all;
    for (const char* name : {"files1.db", "files2.db", "file0.db", "DIRCOMP.DB"}) {
        all += std::string(name) + ":\n";
        auto t = host::Table::open(work / name);
        auto rows = t ? t->rows() : host::Result<std::vector<host::Row>>(t.error());
        if (!rows) {
            all += "  unreadable: " + rows.error().text() + "\n";
            continue;
        }
        for (const auto& r : *rows) {
            for (const auto& v : r) all += " " + host::field_text(v);
            all += "\n";
        }
    }
    return all;
}

std::vector<long> positions(long calls) {
    std::vector<long> at;
    const bool all = std::getenv("DIRCOMP_SWEEP_ALL") != nullptr;
    for (long n = 0; n < calls; ++n) {
        const long spread = std::max(1L, (calls - k_every) / (k_positions - k_every));
        if (all || n < k_every || (n - k_every) % spread == 0) at.push_back(n);
    }
    return at;
}

}  // namespace

TEST_P(FaultSweep, NoFaultGivesAnotherAnswer) {
    const Sweep& sweep = GetParam();
    const bool snapshot = sweep.args[0] == "snapshot";
    // The answer without faults, and how many calls of each kind it takes.
    const fs::path ref_place = tmp / "ref";
    const Outcome ref = run(ref_place, words(sweep, ref_place), "", true);
    ASSERT_LE(ref.status, 1) << ref.err;
    const Outcome ref_back = snapshot ? read_back(ref_place) : Outcome{};
    const std::string ref_tables = snapshot ? "" : tables_in(ref_place / "work");
    if (snapshot) {
        ASSERT_LE(ref_back.status, 1) << ref_back.err;
    }
    std::map<std::string, long> calls;
    {
        std::ifstream in(ref_place / "counts");
        std::string kind;
        long n = 0;
        while (in >> kind >> n) calls[kind] = n;
    }
    ASSERT_FALSE(calls.empty()) << "the shim counted nothing";

    struct Job {
        std::string rule;
        fs::path place;
    };
    std::vector<Job> jobs;
    for (const char* kind : k_calls)
        for (long n : positions(calls[kind]))
            jobs.push_back({std::string(kind) + ":EIO::" + std::to_string(n) + ":once",
                            tmp / "runs" / (std::string(kind) + "-" + std::to_string(n))});
    EXPECT_GT(jobs.size(), 50u);
    std::size_t failed = 0;  // runs that said they failed: the shim did fail calls

    std::vector<std::string> wrong;
    auto judge = [&](const Job& j, const Outcome& o) {
        std::string why;
        if (o.err.find("runtime error") != std::string::npos ||
            o.err.find("Sanitizer") != std::string::npos)
            why = "a sanitizer's report";
        else if (o.status == 2)
            why = o.err.empty() ? "exit 2 without a reason" : "";
        else if (o.status > 2)
            why = "ended with status " + std::to_string(o.status);
        else if (o.status != ref.status || o.out != ref.out)
            why = "another answer, exit " + std::to_string(o.status);
        else if (snapshot && read_back(j.place).out != ref_back.out)
            why = "a snapshot that reads back otherwise, exit 0";
        else if (!snapshot && tables_in(j.place / "work") != ref_tables)
            why = "the same lists, but other tables left, exit " + std::to_string(o.status);
        if (o.status == 2) ++failed;
        if (!why.empty()) wrong.push_back(j.rule + ": " + why + "\n" + o.err);
        std::error_code ec;
        if (why.empty()) fs::remove_all(j.place, ec);
    };
    std::map<pid_t, const Job*> running;
    auto reap = [&] {
        int st = 0;
        const pid_t pid = ::waitpid(-1, &st, 0);
        if (pid <= 0) return;
        const Job* j = running.at(pid);
        running.erase(pid);
        judge(*j, ended(j->place, st));
    };
    for (const auto& j : jobs) {
        while (running.size() >= k_at_once) reap();
        running[start(j.place, words(sweep, j.place), j.rule)] = &j;
    }
    while (!running.empty()) reap();

    std::string all;
    for (const auto& w : wrong) all += w + "\n";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << jobs.size() << " runs:\n" << all;
    EXPECT_GT(failed, 0u) << "no run failed: the shim failed no call";
}

INSTANTIATE_TEST_SUITE_P(, FaultSweep, ::testing::ValuesIn(k_sweeps),
                         [](const auto& info) { return std::string(info.param.name); });
