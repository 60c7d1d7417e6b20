// Whole trees on a machine without dircomp and on a remote of rclone's,
// process against process, on the same tree of the user fixture (100,000
// entries a side by default): `dircomp compare -r` listed by find over ssh to
// 127.0.0.1 (and by dircomp there, for reference) against `rsync -n -r
// --itemize-changes` over the same ssh; `dircomp compare -r` with an rclone
// side (`rclone serve sftp` on 127.0.0.1) against `rclone check --size-only`
// on the same server. Each case once per round, alternating; the median.
//
//   sides_bench --dircomp=EXE --sshd=scripts/test-sshd
//               --rclone-serve=scripts/test-rclone-serve [--rounds=R] [N]
#include <cstdio>
#include <string>
#include <vector>

#include "process_runs.h"
#include "tree_fixture.h"

namespace {

std::string first_line(const bench::fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return "";
    char buf[4096] = {};
    std::string s = std::fgets(buf, sizeof buf, f) ? buf : "";
    std::fclose(f);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string exe, sshd, serve;
    int rounds = 5;
    std::size_t n = 100000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--dircomp=", 0) == 0)
            exe = a.substr(10);
        else if (a.rfind("--sshd=", 0) == 0)
            sshd = a.substr(7);
        else if (a.rfind("--rclone-serve=", 0) == 0)
            serve = a.substr(15);
        else if (a.rfind("--rounds=", 0) == 0)
            rounds = std::stoi(a.substr(9));
        else
            n = std::stoul(a);
    }
    if (exe.empty() || sshd.empty() || serve.empty()) {
        std::fprintf(stderr,
                     "usage: sides_bench --dircomp=EXE --sshd=SCRIPT --rclone-serve=SCRIPT "
                     "[--rounds=R] [N]\n");
        return 2;
    }
    bench::fixture_kind() = "user";
    const auto root = bench::scratch_root();
    const auto dir = root / bench::fixture_dir("sides-" + std::to_string(n));
    bench::make_tree(dir / "one", n, false);
    bench::make_tree(dir / "two", n, true);
    const std::string one = (dir / "one").string(), two = (dir / "two").string();

    const auto sshd_dir = root / "sides-sshd", rclone_dir = root / "sides-rclone";
    if (bench::run_process({sshd, "start", sshd_dir.string()}).status != 0) {
        std::fprintf(stderr, "the sshd did not start\n");
        return 1;
    }
    const auto conf_file = root / "sides-rclone.path";
    if (bench::run_process({serve, "start", "sftp", rclone_dir.string(), one}, conf_file.string())
            .status != 0) {
        std::fprintf(stderr, "rclone serve sftp did not start\n");
        bench::run_process({sshd, "stop", sshd_dir.string()});
        return 1;
    }
    const std::string ssh = "ssh -F " + (sshd_dir / "ssh_config").string();
    const std::string rclone = "rclone --config " + first_line(conf_file);
    const std::string work = (root / "sides-work").string();
    std::vector<bench::ProcessCase> cases = {
        {"rsync -n -r --itemize-changes -e ssh",
         {"rsync", "-n", "-r", "--itemize-changes", "-e", ssh, "dircomp-test:" + one + "/",
          two + "/"}},
        {"dircomp -r, find there",
         {exe, "--work", work, "compare", "-r", "--format", "csv", "--ssh", ssh, "--remote-dircomp",
          "/nonexistent", "dircomp-test:" + one, two}},
        {"dircomp -r, dircomp there",
         {exe, "--work", work, "compare", "-r", "--format", "csv", "--ssh", ssh, "--remote-dircomp",
          exe, "dircomp-test:" + one, two}},
        {"rclone check --size-only (sftp)",
         {"rclone", "--config", first_line(conf_file), "check", "--size-only", "dctest:", two}},
        {"dircomp -r, rclone side (sftp)",
         {exe, "--work", work, "compare", "-r", "--format", "csv", "--rclone", rclone,
          "rclone:dctest:", two}},
    };
    auto res = bench::alternate(cases, rounds);
    std::printf("%zu entries a side, whole trees, %d rounds (median)\n", n, rounds);
    std::printf("%-36s %10s %8s %8s %6s\n", "case", "ms", "ratio", "peak MB", "exit");
    const double rsync = res[cases[0].name].median();
    const double check = res[cases[3].name].median();
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto& r = res[cases[k].name];
        const double base = k < 3 ? rsync : check;
        std::printf("%-36s %10.0f %7.2fx %8.1f %6d\n", cases[k].name.c_str(), r.median() * 1000,
                    r.median() / base, r.maxrss_kb / 1024.0, r.status);
    }
    std::printf("(ratios: to rsync for the ssh cases, to rclone check for the rclone ones)\n");
    bench::run_process({serve, "stop", rclone_dir.string()});
    bench::run_process({sshd, "stop", sshd_dir.string()});
    return 0;
}
