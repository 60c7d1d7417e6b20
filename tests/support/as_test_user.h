// Runs a piece of a test as an ordinary user, so that permissions hold even
// when the tests run as root (as CI does): the user is created with useradd
// when missing, and a forked child drops to it before running the piece.
#pragma once

#include <cstdlib>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

inline constexpr const char* k_test_user = "dircomp-test";

// The test user's uid and gid; creates the user when missing. False when it
// cannot be had.
inline bool test_user(uid_t& uid, gid_t& gid) {
    struct passwd* pw = ::getpwnam(k_test_user);
    if (!pw) {
        const std::string cmd =
            std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") +
            k_test_user + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0 && !::getpwnam(k_test_user)) return false;
        pw = ::getpwnam(k_test_user);
        if (!pw) return false;
    }
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    return true;
}

// Runs `f` in a child process as the test user (or as the current user when
// that is not root already) and returns what it wrote to the given fd
// (a pipe), with `status` set to its exit status; -1 when it cannot run.
inline std::string run_as_test_user(const std::function<int(int fd)>& f, int& status) {
    status = -1;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid == 0 && !test_user(uid, gid)) return "cannot create the test user";
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        ::_exit(f(fds[1]));
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int rc = 0;
    ::waitpid(pid, &rc, 0);
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Shell words that run a command as the test user: setpriv when root, nothing
// otherwise.
// The words that run a program as the test user when this process is root
// (setpriv), none when it is not; "false" when the user cannot be had.
inline std::vector<std::string> as_test_user_words() {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid != 0) return {};
    if (!test_user(uid, gid)) return {"false"};
    return {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
            "--clear-groups"};
}

}  // namespace testing_support
