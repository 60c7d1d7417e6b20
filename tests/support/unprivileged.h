// Tests of access rights run as a user without privileges: as root every
// directory can be read and every entry examined, and CI runs as root. The
// body runs in a forked child that has become `nobody` (or in this process
// when it is not root); its expectations are reported from there and the
// child's verdict comes back.
#pragma once

#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testing_support {

struct UnprivilegedUser {
    uid_t uid;
    gid_t gid;
};

inline UnprivilegedUser unprivileged_user() {
    if (::geteuid() != 0) return {::geteuid(), ::getegid()};
    const passwd* pw = ::getpwnam("nobody");
    return pw ? UnprivilegedUser{pw->pw_uid, pw->pw_gid} : UnprivilegedUser{65534, 65534};
}

// Gives `path` and everything under it to the unprivileged user (the
// directories above it must let that user through).
inline void hand_over(const std::filesystem::path& path) {
    if (::geteuid() != 0) return;
    const auto u = unprivileged_user();
    std::error_code ec;
    ::lchown(path.c_str(), u.uid, u.gid);
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        ::lchown(it->path().c_str(), u.uid, u.gid);
}

// Runs `body` as the unprivileged user; true when none of its expectations
// failed.
inline bool as_unprivileged_user(const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return !::testing::Test::HasFailure();
    }
    const auto u = unprivileged_user();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(u.gid) != 0 || ::setuid(u.uid) != 0) _exit(3);
        body();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int st = 0;
    if (pid < 0 || ::waitpid(pid, &st, 0) != pid) return false;
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace testing_support
