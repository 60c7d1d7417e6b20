// Running another program (ssh) and the machine's name, for POSIX systems.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "os.h"

extern char** environ;

namespace host::os {

std::string host_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

namespace {

// A write to a program's input that does not end this process when the
// program has gone: SIGPIPE is held back on this thread and taken away.
ssize_t write_input(int fd, std::string_view data) {
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    const ssize_t n = ::write(fd, data.data(), data.size());
    const int e = errno;
    if (n < 0 && e == EPIPE) {
        const timespec none{};
        while (sigtimedwait(&pipe_signal, nullptr, &none) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return n;
}

std::atomic<bool> g_may_prompt{false};

// The programs running now, for end_live_children(): a process id, negated
// for one that runs in this process's group (ended alone).
constexpr int k_child_slots = 64;
std::atomic<pid_t> g_children[k_child_slots];

int hold_child_slot(pid_t id) {
    for (int i = 0; i < k_child_slots; ++i) {
        pid_t none = 0;
        if (g_children[i].compare_exchange_strong(none, id)) return i;
    }
    return -1;
}

// A positive id is a group's leader: the signal goes to the whole group.
void end_child(pid_t id, int sig) {
    if (id > 0)
        ::kill(-id, sig);
    else if (id < 0)
        ::kill(-id, sig);  // the program alone
}

// A child in a group of its own, unless it may ask at the terminal that this
// process has in the foreground.
bool own_group() {
    if (!g_may_prompt.load()) return true;
    return !(::isatty(0) && ::tcgetpgrp(0) == ::getpgrp());
}

}  // namespace

void children_may_prompt(bool may) { g_may_prompt.store(may); }

void end_live_children() {
    for (auto& c : g_children) {
        const pid_t id = c.load();
        if (id != 0) end_child(id, SIGTERM);
    }
}

Result<ProcessEnd> run_process(const std::vector<std::string>& argv,
                               const std::function<Status(std::string_view)>& out,
                               std::optional<std::string_view> input, const ProcessLimits& limits) {
    const std::string what = "Cannot start " + (argv.empty() ? std::string("a program") : argv[0]);
    if (argv.empty()) return Error{what, "no program was named"};
    // Each pipe's reading end [0] and writing end [1].
    Fd outp[2], errp[2], inp[2];
    auto make_pipe = [](Fd(&p)[2]) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        p[0].reset(ends[0]);
        p[1].reset(ends[1]);
        return true;
    };
    if (!make_pipe(outp) || !make_pipe(errp) || (input && !make_pipe(inp)))
        return Error{what, std::strerror(errno)};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (input)
        posix_spawn_file_actions_adddup2(&fa, inp[0].get(), 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outp[1].get(), 1);
    posix_spawn_file_actions_adddup2(&fa, errp[1].get(), 2);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Its own group, so that ending it ends what it started too (ssh's
    // proxy commands, the shell of a remote command run locally).
    const bool group = own_group();
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (group) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    for (Fd* fd : {&outp[1], &errp[1], &inp[0]}) fd->reset();
    if (rc != 0) return Error{what, std::strerror(rc)};

    const pid_t child_id = group ? pid : -pid;
    const int slot = hold_child_slot(child_id);
    struct Slot {
        int slot;
        ~Slot() {
            if (slot >= 0) g_children[slot].store(0);
        }
    } held{slot};

    ProcessEnd end;
    using clock = std::chrono::steady_clock;
    auto last_output = clock::now();
    const bool watched = limits.stop != nullptr || limits.idle_seconds > 0;
    bool reaped = false;
    int status = 0;
    auto end_it = [&] {
        end_child(child_id, SIGTERM);
        // A quarter of a second to go, then SIGKILL for what is left of it.
        const auto deadline = clock::now() + std::chrono::milliseconds(250);
        while (!reaped && clock::now() < deadline) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                reaped = true;
            else
                ::usleep(10000);
        }
        // Once reaped, its id may be another program's: only its group is
        // sent to, and only when it has one of its own.
        if (!reaped || group) end_child(child_id, SIGKILL);
    };
    // The input is written as the program takes it, beside reading its
    // output, so that neither side waits on a full pipe. A program that
    // ends without reading it all leaves the rest unwritten.
    std::string_view left = input.value_or(std::string_view());
    if (input) {
        ::fcntl(inp[1].get(), F_SETFL, ::fcntl(inp[1].get(), F_GETFL) | O_NONBLOCK);
        if (left.empty()) inp[1].reset();
    }
    pollfd fds[3] = {
        {outp[0].get(), POLLIN, 0}, {errp[0].get(), POLLIN, 0}, {inp[1].get(), POLLOUT, 0}};
    // The owner of each descriptor polled: closed through it.
    Fd* const owner[3] = {&outp[0], &errp[0], &inp[1]};
    auto close_polled = [&](int k) {
        owner[k]->reset();
        fds[k].fd = -1;
    };
    int open = 2;
    char buf[1 << 16];
    while (open > 0) {
        int r = ::poll(fds, 3, watched ? 50 : -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (limits.stop && limits.stop->load()) {
            end.stopped = true;
            end_it();
            break;
        }
        if (limits.idle_seconds > 0 &&
            clock::now() - last_output > std::chrono::seconds(limits.idle_seconds)) {
            end.idle = true;
            end_it();
            break;
        }
        if (r == 0) continue;
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write_input(fds[2].fd, left);
            if (n > 0) left.remove_prefix(static_cast<size_t>(n));
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || left.empty()) close_polled(2);
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close_polled(k);
                --open;
                continue;
            }
            last_output = clock::now();
            std::string_view chunk(buf, static_cast<size_t>(n));
            if (k == 1) {
                end.err.append(chunk);
                if (end.err.size() > 8192) end.err.erase(0, end.err.size() - 8192);
            } else if (end.consumed) {
                end.consumed = out(chunk);
                if (!end.consumed) {
                    end_child(child_id, SIGTERM);
                    close_polled(0);
                    --open;
                }
            }
        }
    }
    for (int k = 0; k < 3; ++k) close_polled(k);
    while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
}

Status start_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return Error{"Cannot start a program", "no program given"};
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own: neither this window's terminal nor its signals.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    pid_t pid = -1;
    const int e = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (e != 0) return Error{"Cannot start " + argv[0], std::strerror(e)};
    // Reaped when it ends, whenever that is.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace host::os
