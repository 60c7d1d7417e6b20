// Running another program (ssh) and the machine's name, for POSIX systems.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os.h"

// Starts a program with its input on /dev/null and its output and error text on two pipes, and
// polls both so that neither can fill up and stall the child. Output goes to the callback chunk by
// chunk; error text is gathered in the result. The child is waited for after the reading loop
// ends. A separate helper returns the machine's name, or an empty string on failure.
extern char** environ;

namespace host::os {

std::string host_name() {
    char buf[256] = {};
    // One byte is held back, so the zeroed buffer stays terminated even when the name is cut off.
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

Result<ProcessEnd> run_process(const std::vector<std::string>& argv,
                               const std::function<Status(std::string_view)>& out) {
    const std::string what = "Cannot start " + (argv.empty() ? std::string("a program") : argv[0]);
    if (argv.empty()) return Error{what, "no program was named"};
    int outp[2], errp[2];
    if (::pipe2(outp, O_CLOEXEC) != 0) return Error{what, std::strerror(errno)};
    if (::pipe2(errp, O_CLOEXEC) != 0) {
        // Saved first, since close may overwrite errno.
        int e = errno;
        ::close(outp[0]);
        ::close(outp[1]);
        return Error{what, std::strerror(e)};
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The duplicates on 1 and 2 lose O_CLOEXEC and survive the exec; the original pipe ends do
    // not.
    posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    // The parent's write ends must go too, or the reads below would never see end of file.
    posix_spawn_file_actions_destroy(&fa);
    ::close(outp[1]);
    ::close(errp[1]);
    if (rc != 0) {
        ::close(outp[0]);
        ::close(errp[0]);
        return Error{what, std::strerror(rc)};
    }

    ProcessEnd end;
    pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    int open = 2;
    char buf[1 << 16];
    while (open > 0) {
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fds[k].fd);
                // poll skips negative descriptors.
                fds[k].fd = -1;
                --open;
                continue;
            }
            std::string_view chunk(buf, static_cast<size_t>(n));
            if (k == 1) {
                end.err.append(chunk);
                // Keeps the last 8192 bytes: 8000 held plus 1000 read drops the oldest 808.
                if (end.err.size() > 8192) end.err.erase(0, end.err.size() - 8192);
            } else if (end.consumed) {
                // A refusal ends the child and the output pipe, but the loop still drains the
                // error pipe.
                end.consumed = out(chunk);
                if (!end.consumed) {
                    ::kill(pid, SIGTERM);
                    ::close(fds[0].fd);
                    fds[0].fd = -1;
                    --open;
                }
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1.
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
}

}  // namespace host::os
