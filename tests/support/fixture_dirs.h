// Directories of small files with chosen sizes and times, and an independent
// model of which entries have a partner, for checking comparison results.
#pragma once

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "temp_dir.h"

namespace testing_support {

struct FixtureEntry {
    std::string name;
    std::size_t size = 0;
    long mtime = 1700000000;
    bool directory = false;
};

inline void make_entries(const std::filesystem::path& dir,
                         const std::vector<FixtureEntry>& entries) {
    std::filesystem::create_directories(dir);
    for (const auto& e : entries) {
        auto p = dir / e.name;
        if (e.directory) {
            std::filesystem::create_directories(p);
        } else {
            write_file(p, std::string(e.size, 'x'));
        }
        struct timespec ts[2] = {{e.mtime, 0}, {e.mtime, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
    }
}

// Gives every entry below `dir` one modification time: files written at the
// clock's time differ in Time whenever a second begins between them.
inline void set_times_below(const std::filesystem::path& dir, long mtime = 1700000000) {
    const struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        ::utimensat(AT_FDCWD, e.path().c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// Which of the five fields take part in matching.
struct Selected {
    bool name, size, attributes, date, time;
};

// The model's view of one listed entry: attributes "d" for a directory, ""
// otherwise (files are made writable and without a leading dot); date and time
// compared through the stamp (the same stamp gives the same texts).
inline bool partners(const FixtureEntry& a, const FixtureEntry& b, const Selected& s) {
    std::size_t as = a.directory ? 0 : a.size, bs = b.directory ? 0 : b.size;
    auto day = [](long t) { return t / 86400; };
    auto sec = [](long t) { return t % 86400; };
    return (!s.name || a.name == b.name) && (!s.size || as == bs) &&
           (!s.attributes || a.directory == b.directory) &&
           (!s.date || day(a.mtime) == day(b.mtime)) && (!s.time || sec(a.mtime) == sec(b.mtime));
}

struct Expected {
    std::set<std::string> both, one_only, two_only;
};

inline Expected expected_lists(std::vector<FixtureEntry> one, std::vector<FixtureEntry> two,
                               const Selected& s, bool omit_subdirs) {
    if (omit_subdirs) {
        auto dir = [](const FixtureEntry& e) { return e.directory; };
        one.erase(std::remove_if(one.begin(), one.end(), dir), one.end());
        two.erase(std::remove_if(two.begin(), two.end(), dir), two.end());
    }
    Expected x;
    for (const auto& a : one) {
        bool has =
            std::any_of(two.begin(), two.end(), [&](const auto& b) { return partners(a, b, s); });
        (has ? x.both : x.one_only).insert(a.name);
    }
    for (const auto& b : two) {
        bool has =
            std::any_of(one.begin(), one.end(), [&](const auto& a) { return partners(a, b, s); });
        if (!has) x.two_only.insert(b.name);
    }
    return x;
}

}  // namespace testing_support
