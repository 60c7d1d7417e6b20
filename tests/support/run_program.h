// Running a program as a test does: its words handed to it as they are (no
// shell between, so no word is split or expanded), its standard input from
// bytes, a file or nothing, its standard output and error captured or sent to
// files, words added to its environment, and a time limit after which it is
// killed.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

struct RunOptions {
    // NAME=VALUE words set in the program's environment, over this process's.
    std::vector<std::string> env;
    // What standard input reads; with none of these, /dev/null.
    std::optional<std::string> input;
    std::filesystem::path input_file;
    // Standard output and error written to these files (or output to an open
    // descriptor of the test's) instead of captured.
    std::filesystem::path out_file, err_file;
    int out_fd = -1, err_fd = -1;
    // The directory it starts in; this process's when empty.
    std::filesystem::path cwd;
    // The umask it starts with; this process's when negative.
    int umask = -1;
    // Seconds the program may run before it is killed (SIGKILL); 0: no limit.
    int timeout_seconds = 120;
};

struct RunResult {
    // The exit status; 128 + the signal's number when a signal ended it, as
    // a shell tells it.
    int status = -1;
    int signal = 0;  // the signal that ended it; 0 when it exited
    bool timed_out = false;
    std::string out, err;  // what it wrote, where captured
};

namespace run_detail {

inline std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        bool replaced = false;
        for (const auto& x : extra) {
            const auto eq = x.find('=');
            if (eq != std::string::npos &&
                v.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1))
                replaced = true;
        }
        if (!replaced) env.emplace_back(v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

inline std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> p;
    for (auto& w : words) p.push_back(w.data());
    p.push_back(nullptr);
    return p;
}

inline void set_status(RunResult& r, int raw) {
    if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) {
        r.signal = WTERMSIG(raw);
        r.status = 128 + r.signal;
    }
}

// Starts the program; `pipes` gets the test's ends of the pipes made for the
// standard streams that are captured or fed (-1 for the others).
inline pid_t spawn(const std::vector<std::string>& argv, const RunOptions& o, bool capture,
                   int pipes[3]) {
    pipes[0] = pipes[1] = pipes[2] = -1;
    int ends[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (o.input) {
        if (::pipe2(ends[0], O_CLOEXEC) != 0) return -1;
        posix_spawn_file_actions_adddup2(&fa, ends[0][0], 0);
    } else {
        const std::string in = o.input_file.empty() ? "/dev/null" : o.input_file.string();
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    }
    const std::filesystem::path* files[3] = {nullptr, &o.out_file, &o.err_file};
    const int given[3] = {-1, o.out_fd, o.err_fd};
    for (int k = 1; k <= 2; ++k) {
        if (given[k] >= 0) {
            posix_spawn_file_actions_adddup2(&fa, given[k], k);
        } else if (!files[k]->empty()) {
            posix_spawn_file_actions_addopen(&fa, k, files[k]->c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        } else if (capture) {
            if (::pipe2(ends[k], O_CLOEXEC) != 0) return -1;
            posix_spawn_file_actions_adddup2(&fa, ends[k][1], k);
        } else {
            posix_spawn_file_actions_addopen(&fa, k, "/dev/null", O_WRONLY, 0);
        }
    }
    if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
    std::vector<std::string> words = argv;
    std::vector<std::string> env = environment(o.env);
    auto args = pointers(words);
    auto envp = pointers(env);
    pid_t pid = -1;
    // A program inherits the umask: this process's is set for the spawn only.
    const mode_t before = o.umask >= 0 ? ::umask(static_cast<mode_t>(o.umask)) : 0;
    const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    if (o.umask >= 0) ::umask(before);
    posix_spawn_file_actions_destroy(&fa);
    // The program's ends are its own now.
    if (ends[0][0] >= 0) ::close(ends[0][0]);
    for (int k = 1; k <= 2; ++k)
        if (ends[k][1] >= 0) ::close(ends[k][1]);
    pipes[0] = ends[0][1];
    pipes[1] = ends[1][0];
    pipes[2] = ends[2][0];
    if (rc != 0) {
        for (int k = 0; k < 3; ++k)
            if (pipes[k] >= 0) ::close(pipes[k]);
        return -1;
    }
    return pid;
}

}  // namespace run_detail

// Runs `argv` (argv[0] looked for on PATH) and waits for it to end: its
// status and, unless sent to files, what it wrote on standard output and
// error. A program that cannot be started has status 127, as from a shell.
inline RunResult run_program(const std::vector<std::string>& argv, const RunOptions& o = {}) {
    RunResult r;
    int p[3];
    const pid_t pid = run_detail::spawn(argv, o, true, p);
    if (pid < 0) {
        r.status = 127;
        r.err = "cannot start " + argv.at(0) + ": " + std::strerror(errno);
        return r;
    }
    std::string_view left = o.input ? std::string_view(*o.input) : std::string_view();
    // A program that ends without reading all its input closes the pipe: the
    // write then fails (EPIPE) instead of SIGPIPE ending the test.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    if (p[0] >= 0) ::sigaction(SIGPIPE, &ignore, &before);
    if (p[0] >= 0) {
        ::fcntl(p[0], F_SETFL, ::fcntl(p[0], F_GETFL) | O_NONBLOCK);
        if (left.empty()) ::close(p[0]), p[0] = -1;
    }
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(o.timeout_seconds);
    pollfd fds[3] = {{p[1], POLLIN, 0}, {p[2], POLLIN, 0}, {p[0], POLLOUT, 0}};
    std::string* into[2] = {&r.out, &r.err};
    char buf[1 << 16];
    while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
        if (o.timeout_seconds > 0 && clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            r.timed_out = true;
            break;
        }
        const int n = ::poll(fds, 3, 100);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = ::write(fds[2].fd, left.data(), left.size());
            if (w > 0) left.remove_prefix(static_cast<std::size_t>(w));
            if ((w < 0 && errno != EINTR && errno != EAGAIN) || left.empty())
                ::close(fds[2].fd), fds[2].fd = -1;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0)
                ::close(fds[k].fd), fds[k].fd = -1;
            else
                into[k]->append(buf, static_cast<std::size_t>(got));
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    if (o.input) ::sigaction(SIGPIPE, &before, nullptr);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    run_detail::set_status(r, raw);
    return r;
}

// Starts `argv` without waiting for it: its standard input from
// `o.input_file` or /dev/null, its output and error to the files (or
// descriptor) named, else to /dev/null. -1 when it cannot be started.
inline pid_t start_program(const std::vector<std::string>& argv, const RunOptions& o = {}) {
    RunOptions started = o;
    started.input.reset();
    int p[3];
    return run_detail::spawn(argv, started, false, p);
}

// Waits for a program start_program started: how it ended, as run_program
// tells it (nothing captured).
inline RunResult wait_program(pid_t pid) {
    RunResult r;
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) return r;
    }
    run_detail::set_status(r, raw);
    return r;
}

// `words` as one line for a POSIX shell, each word quoted so that the shell
// takes it as it is: for the few tests that need the shell itself (a pipe).
inline std::string shell_words(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words) {
        if (!line.empty()) line += ' ';
        line += '\'';
        for (char c : w) {
            if (c == '\'')
                line += "'\\''";
            else
                line += c;
        }
        line += '\'';
    }
    return line;
}

}  // namespace testing_support
