// Working directory set-up.
#include "setup.h"

#include <system_error>
#include <vector>

#include "host/os/os.h"
#include "replace_file.h"
#include "table.h"

namespace host {

namespace fs = std::filesystem;

Status setup_work_dir(const HostPaths& paths,
                      const std::vector<std::pair<std::string, std::string>>& shipped) {
    const auto& dir = paths.work_dir();
    std::error_code ec;
    // It holds the names of the user's files: each directory made for it is
    // the user's alone.
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    std::error_code made;  // why the directories could not be made, kept
    fs::create_directories(dir, made);
    for (const auto& p : missing) fs::permissions(p, fs::perms::owner_all, ec);
    if (made || !fs::is_directory(dir, ec))
        return Error{"Cannot use the working directory " + dir.string(),
                     made ? made.message() : "it is not a directory"};
    if (const std::string why = os::why_not_own(dir); !why.empty())
        return Error{"Cannot use the working directory " + dir.string(), why};
    const auto all_there = [&] {
        if (!find_case_insensitive(dir, "DIRCOMP.DB")) return false;
        for (const auto& entry : shipped)
            if (!find_case_insensitive(dir, entry.first)) return false;
        return true;
    };
    if (all_there()) return {};
    // The first files are written under the working directory's lock: a run
    // that holds it clears away temporary files it finds unmarked, and a file
    // being made here is unmarked for a moment. A holder has made them all
    // before it took the lock, so when it is taken they are there; one that
    // is missing all the same (removed by hand) is made once it is free.
    const auto lock_file = dir / ".dircomp.lock";
    auto lock = os::FileLock::try_lock(lock_file);
    if (lock && !lock->held() && !all_there()) lock = os::FileLock::lock(lock_file);
    if (!lock)
        return Error{"Cannot lock the working directory " + dir.string(), lock.error().text()};
    if (!lock->held()) return {};
    if (!find_case_insensitive(dir, "DIRCOMP.DB")) {
        if (auto s = write_table(dir / "DIRCOMP.DB", dircomp_layout(),
                                 {{std::monostate{}, std::monostate{}}});
            !s)
            return s;
    }
    for (const auto& [name, text] : shipped) {
        if (find_case_insensitive(dir, name)) continue;
        const auto file = dir / name;
        FileReplacement out(file);
        if (auto s = out.write(text); !s)
            return Error{"Cannot write " + file.string(), s.error().why};
        if (auto s = out.commit(); !s) return Error{"Cannot write " + file.string(), s.error().why};
    }
    return {};
}

}  // namespace host
