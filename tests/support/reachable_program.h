// The program under test where any user can start it. The tests that run it
// as another user cannot start it from the build tree when the checkout lies
// in a folder only its owner may enter (root's home, a 0700 home, anything
// under mktemp -d): they start a copy in a temporary folder open to all.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <unistd.h>

namespace testing_support {

namespace detail {

// The copies this process made, removed when it ends (by the process that
// made them: a forked child leaves them to its parent).
struct ProgramCopies {
    ~ProgramCopies() {
        if (::getpid() != maker) return;
        std::error_code ec;
        for (const auto& [program, copy] : copies)
            std::filesystem::remove_all(copy.parent_path(), ec);
    }
    pid_t maker = ::getpid();
    std::map<std::string, std::filesystem::path> copies;
};

}  // namespace detail

// A copy of `program` in a folder of the temporary directory that every user
// may enter, made on first use; the program itself when it cannot be made
// (the test then fails on what it runs, which names the reason).
inline std::string reachable_program(const std::string& program) {
    static detail::ProgramCopies made;
    if (auto it = made.copies.find(program); it != made.copies.end()) return it->second.string();
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "dircomp-program-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return program;
    std::error_code ec;
    const fs::path copy = fs::path(folder) / fs::path(program).filename();
    fs::permissions(folder,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    if (ec || !fs::copy_file(program, copy, ec) || ec ||
        (fs::permissions(copy,
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec,
                         ec),
         ec)) {
        fs::remove_all(folder, ec);
        return program;
    }
    made.copies[program] = copy;
    return copy.string();
}

}  // namespace testing_support
