// Timing whole processes against each other: each case run in turn with the
// others (alternating, so that the machine's ups and downs fall on all alike),
// the median taken, with the peak resident memory of each.
#pragma once

#include <map>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "bench_util.h"

namespace bench {

struct ChildRun {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of the process and its threads
    long maxrss_kb = 0;
    int status = 0;
};

// Runs argv with standard output and error to /dev/null, or standard output
// to `out` when given.
inline ChildRun run_process(const std::vector<std::string>& argv, const std::string& out = "") {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        int o = out.empty() ? null : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    auto secs = [](const struct timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
            secs(ru.ru_utime) + secs(ru.ru_stime), ru.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

inline double median_of(std::vector<double> s) {
    std::sort(s.begin(), s.end());
    if (s.empty()) return 0;
    return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
}

struct CaseResult {
    std::vector<double> seconds;
    std::vector<double> cpu_seconds;
    long maxrss_kb = 0;
    int status = 0;
    double median() const { return median_of(seconds); }
    // The CPU time's median: steadier than the wall time on a busy machine.
    double median_cpu() const { return median_of(cpu_seconds); }
};

struct ProcessCase {
    std::string name;
    std::vector<std::string> argv;
};

// Each case once per round, `rounds` rounds (after one round to warm the
// caches, not counted).
inline std::map<std::string, CaseResult> alternate(const std::vector<ProcessCase>& cases,
                                                   int rounds) {
    std::map<std::string, CaseResult> out;
    for (int r = -1; r < rounds; ++r) {
        for (const auto& c : cases) {
            auto run = run_process(c.argv);
            if (r < 0) continue;
            auto& res = out[c.name];
            res.seconds.push_back(run.seconds);
            res.cpu_seconds.push_back(run.cpu_seconds);
            res.maxrss_kb = std::max(res.maxrss_kb, run.maxrss_kb);
            res.status = run.status;
        }
    }
    return out;
}

}  // namespace bench
