// The one-level listing that examines and sorts each batch of names as it is
// read, and merges the batches into name order.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "host/data/os.h"
#include "host/data/work_pool.h"
#include "temp_dir.h"

using namespace host;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

struct Got {
    std::size_t started = 0, count = 0, ends = 0;
    std::vector<std::string> names;
    std::map<std::string, os::EntryInfo> entries;
};

Status list(const fs::path& dir, WorkPool& pool, Got& got, std::size_t stop_after = SIZE_MAX,
            const std::function<bool(std::string_view)>& keep = {}) {
    const os::Listing* names = nullptr;
    os::ListSink sink;
    sink.start = [&](const os::Listing& l, std::size_t n) {
        ++got.started;
        got.count = n;
        names = &l;
        return true;
    };
    sink.entry = [&](const os::EntryInfo& e) {
        const std::string n(names->name(e));
        got.names.push_back(n);
        got.entries[n] = e;
        return got.names.size() < stop_after;
    };
    sink.end = [&] { ++got.ends; };
    return os::list_directory(dir, keep, pool, {}, sink);
}

void check_many_batches(const fs::path& dir, int files) {
    fs::create_directories(dir);
    std::vector<std::string> want;
    for (int i = 0; i < files; ++i) {
        std::string n = i % 3 == 0   ? "common-prefix-of-some-length-" + std::to_string(i)
                        : i % 3 == 1 ? std::to_string(i * 7919 % 100003)
                                     : "Z" + std::string(static_cast<std::size_t>(i % 40), 'x') +
                                           std::to_string(i);
        want.push_back(n);
        write_file(dir / n, std::string(static_cast<std::size_t>(i % 5), 'a'));
    }
    fs::create_directory(dir / "sub");
    fs::create_symlink("nowhere", dir / "dangling");
    want.insert(want.end(), {"sub", "dangling"});
    std::sort(want.begin(), want.end());

    for (int threads : {1, 4}) {
        WorkPool pool(threads);
        Got got;
        ASSERT_TRUE(list(dir, pool, got)) << threads;
        EXPECT_EQ(got.started, 1u);
        EXPECT_EQ(got.ends, 1u);
        EXPECT_EQ(got.count, want.size());
        ASSERT_EQ(got.names, want) << threads;
        for (int i : {0, 1, 2, files - 1}) {
            const std::string n = want[static_cast<std::size_t>(i)];
            struct stat st {};
            ASSERT_EQ(::stat((dir / n).c_str(), &st), 0) << n;
            const os::EntryInfo& e = got.entries[n];
            EXPECT_EQ(e.kind, os::EntryKind::File) << n;
            EXPECT_EQ(e.size, static_cast<std::uint64_t>(st.st_size)) << n;
            EXPECT_EQ(e.mtime, st.st_mtim.tv_sec) << n;
            EXPECT_EQ(e.mtime_nsec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)) << n;
        }
        EXPECT_EQ(got.entries["sub"].kind, os::EntryKind::Directory);
        EXPECT_EQ(got.entries["sub"].size, 0u);
        EXPECT_EQ(got.entries["dangling"].kind, os::EntryKind::DanglingLink);
        EXPECT_TRUE(got.entries["dangling"].is_link());
    }
}

}  // namespace

// Enough names for several getdents64 reads, of mixed lengths and sharing
// long prefixes, so that the batches overlap in name order and the merge
// decides past the first eight bytes. On tmpfs too where there is one: its
// directories tell 20 bytes an entry, fewer than these names take, so the
// store of names must move while the pool examines the entries. A directory
// of 1,500 is read first through a buffer sized to what it tells, which
// grows after the first read.
TEST(ListDirectory, ManyBatchesComeOutInByteOrderWithTheirFields) {
    TempDir tmp;
    std::vector<fs::path> places{tmp / "big"};
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code ec;
            if (!p.empty()) fs::remove_all(p, ec);
        }
    } shm;
    std::string tmpl = "/dev/shm/dircomp-list-test-XXXXXX";
    if (fs::is_directory("/dev/shm") && ::mkdtemp(tmpl.data())) {
        shm.p = tmpl;
        places.push_back(shm.p / "big");
    }
    for (const fs::path& place : places)
        for (int files : {24000, 1500}) {
            const fs::path dir = place / std::to_string(files);
            SCOPED_TRACE(dir.string());
            check_many_batches(dir, files);
        }
}
TEST(ListDirectory, KeepsWhatTheFilterKeepsAndStopsWhenTheSinkSays) {
    TempDir tmp;
    for (int i = 0; i < 3000; ++i)
        write_file(tmp / "d" / ((i % 2 ? "odd" : "even") + std::to_string(i)), "");
    WorkPool pool(3);
    Got kept;
    ASSERT_TRUE(list(tmp / "d", pool, kept, SIZE_MAX,
                     [](std::string_view n) { return n.substr(0, 3) == "odd"; }));
    EXPECT_EQ(kept.count, 1500u);
    EXPECT_EQ(kept.names.size(), 1500u);
    EXPECT_TRUE(std::is_sorted(kept.names.begin(), kept.names.end()));

    Got stopped;
    ASSERT_TRUE(list(tmp / "d", pool, stopped, 10));
    EXPECT_EQ(stopped.count, 3000u);
    EXPECT_EQ(stopped.names.size(), 10u);  // nothing after the sink said stop
    EXPECT_EQ(stopped.ends, 1u);           // but it is told the listing is over
    EXPECT_EQ(stopped.names.front(), "even0");
}

TEST(ListDirectory, ADirectoryThatCannotBeReadGivesNothingToTheSink) {
    TempDir tmp;
    write_file(tmp / "file", "x");
    WorkPool pool(2);
    for (const fs::path& p : {tmp / "missing", tmp / "file"}) {
        Got got;
        Status s = list(p, pool, got);
        ASSERT_FALSE(s) << p;
        EXPECT_NE(s.error().text().find(p.string()), std::string::npos) << s.error().text();
        EXPECT_EQ(got.started + got.ends, 0u) << p;
    }
}
