// Content hashes of real files: the hash against xxhsum's, kinds of entries
// that have no bytes, files that cannot be read or keep changing, and the
// cache (hits, a touch, damage, forgery, other users' caches, bypass).
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <nettle/hmac.h>
#include <optional>
#include <random>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "as_test_user.h"
#include "host/os/os.h"
#include "sides/content_hash.h"
#include "temp_dir.h"
#include "unprivileged.h"

using namespace host;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// The digest a tool of the system prints for a file.
std::string tool_digest(const std::string& tool, const fs::path& p) {
    const std::string cmd = tool + " '" + p.string() + "'";
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return "<no " + tool + ">";
    char buf[256] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    ::pclose(f);
    std::string out(buf, n);
    return out.substr(0, out.find(' '));
}

std::string xxhsum(const fs::path& p) { return tool_digest("xxhsum -H2", p); }

class ContentTest : public ::testing::Test {
  protected:
    ContentOptions options() const {
        ContentOptions o;
        o.cache_dir = cache.path();
        o.key_dir = key_dir();
        return o;
    }
    fs::path key_dir() const { return config / "dircomp"; }
    ContentResult hash(const std::vector<fs::path>& paths, ContentOptions o) {
        auto r = hash_contents(paths, o);
        EXPECT_TRUE(r) << r.error().text();
        return r ? r.value() : ContentResult{};
    }
    ContentResult hash(const std::vector<fs::path>& paths) { return hash(paths, options()); }

    // Files must be older than the cache's margin for a just-written file
    // before their hashes are kept.
    static void let_files_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

    TempDir data, cache, config;
};

// Runs an SQL statement on a cache file as another program would.
void run_sql(const fs::path& file, const std::string& q) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, q.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::string inode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return std::to_string(st.st_ino);
}

}  // namespace

TEST_F(ContentTest, HashesAreThoseXxhsumPrints) {
    // Sizes around the read buffer's 256 KiB, so that pieces join correctly.
    const std::size_t sizes[] = {
        0, 1, 3, 256 * 1024 - 1, 256 * 1024, 256 * 1024 + 1, 3 * 1000 * 1000};
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        paths.push_back(data / ("f" + std::to_string(i)));
        write_file(paths.back(), random_bytes(sizes[i], static_cast<unsigned>(i)));
    }
    auto r = hash(paths);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(r.texts[i], xxhsum(paths[i])) << "size " << sizes[i];
        EXPECT_EQ(r.failures[i], "");
    }
    EXPECT_EQ(r.files_read, paths.size());
}

// Where the other side can give nothing but SHA-256 (another machine with
// only sha256sum), SHA-1 or MD5 (a remote of rclone's), this side hashes with
// that: the digests must be the tools', across the 64-byte blocks and the
// read buffer, and are never cached (the cache holds the other algorithm's).
TEST_F(ContentTest, OtherDigestsAreThoseTheToolsPrintAndAreNotCached) {
    const std::size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 119, 256 * 1024 + 1, 1000 * 1000};
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        paths.push_back(data / ("f" + std::to_string(i)));
        write_file(paths.back(), random_bytes(sizes[i], static_cast<unsigned>(i)));
    }
    fs::create_symlink("f1", data / "link");
    paths.push_back(data / "link");
    const struct {
        ContentAlgorithm algorithm;
        const char* tool;
        const char* abc;
    } cases[] = {
        {ContentAlgorithm::Sha256, "sha256sum",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {ContentAlgorithm::Sha1, "sha1sum", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {ContentAlgorithm::Md5, "md5sum", "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        ContentOptions o = options();
        o.algorithm = c.algorithm;
        auto r = hash(paths, o);
        for (std::size_t i = 0; i < std::size(sizes); ++i)
            EXPECT_EQ(r.texts[i], tool_digest(c.tool, paths[i])) << "size " << sizes[i];
        EXPECT_EQ(r.texts.back(), "link " + digest_text(c.algorithm, "f1", 2));
        EXPECT_EQ(digest_text(c.algorithm, "abc", 3), c.abc);
        let_files_settle();
        hash(paths, o);
        auto again = hash(paths, o);
        EXPECT_EQ(again.cache_hits, 0U);
        EXPECT_EQ(again.files_read, std::size(sizes));
        EXPECT_EQ(again.texts, r.texts);
    }
}

TEST_F(ContentTest, OneChangedByteAnywhereChangesTheHash) {
    const std::string original = random_bytes(3 * 256 * 1024 + 17, 7);
    const std::size_t at[] = {0, 256 * 1024 - 1, 256 * 1024, original.size() / 2,
                              original.size() - 1};
    std::vector<fs::path> paths{data / "original"};
    write_file(paths[0], original);
    for (std::size_t k : at) {
        std::string copy = original;
        copy[k] = static_cast<char>(copy[k] ^ 1);
        paths.push_back(data / ("changed-at-" + std::to_string(k)));
        write_file(paths.back(), copy);
    }
    auto r = hash(paths);
    for (std::size_t i = 1; i < paths.size(); ++i)
        EXPECT_NE(r.texts[i], r.texts[0]) << paths[i].filename();
}

TEST_F(ContentTest, EntriesWithoutBytesAreNamedByKindAndNeverOpened) {
    ASSERT_EQ(::mkfifo((data / "fifo").c_str(), 0644), 0);
    fs::create_directory(data / "dir");
    fs::create_symlink("some/target", data / "link");
    fs::create_symlink("some/target", data / "same-link");
    fs::create_symlink("other", data / "other-link");
    fs::create_symlink("no-such-file", data / "dangling");
    write_file(data / "some-target-text", "some/target");
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (data / "sock").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A FIFO opened for reading would wait for a writer: the hashing would hang.
    auto r = hash({data / "fifo", data / "dir", data / "sock", data / "link", data / "same-link",
                   data / "other-link", data / "dangling", data / "some-target-text", "/dev/null"});
    ::close(sock);
    EXPECT_EQ(r.texts[0], "fifo");
    EXPECT_EQ(r.texts[1], "directory");
    EXPECT_EQ(r.texts[2], "socket");
    EXPECT_EQ(r.texts[3].substr(0, 5), "link ");
    EXPECT_EQ(r.texts[3], r.texts[4]) << "links to the same text agree";
    EXPECT_NE(r.texts[3], r.texts[5]);
    EXPECT_EQ(r.texts[6].substr(0, 5), "link ") << "a dangling link has its text all the same";
    EXPECT_NE(r.texts[7], r.texts[3]) << "a file holding a link's text is not that link";
    EXPECT_EQ(r.texts[8], "character device");
    EXPECT_EQ(r.files_read, 1u);
}

TEST_F(ContentTest, UnreadableAndVanishedFilesGiveTheirReason) {
    fs::permissions(data.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    write_file(data / "locked", "secret");
    fs::permissions(data / "locked", fs::perms::none);
    write_file(data / "open", "fine");
    const std::vector<fs::path> paths{data / "locked", data / "open", data / "vanished"};
    const fs::path cache_dir = cache.path();
    fs::permissions(cache_dir, fs::perms::all);
    int status = -1;
    const std::string out = testing_support::run_as_test_user(
        [&](int fd) {
            ContentOptions o;
            o.cache_dir = cache_dir;
            auto r = hash_contents(paths, o);
            if (!r) return 3;
            std::string s;
            for (std::size_t i = 0; i < paths.size(); ++i)
                s += r->texts[i] + "|" + r->failures[i] + "\n";
            return ::write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size()) ? 0 : 4;
        },
        status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out, "|Permission denied\n" + hash_hex(hash_bytes("fine", 4)) +
                       "|\n|It no longer exists\n");
}

TEST_F(ContentTest, AFileThatKeepsChangingIsUnreadable) {
    // A file of the proc file system says it holds 0 bytes and yields more:
    // every pass reads other than the size it was opened with.
    auto r = hash({"/proc/self/status"});
    EXPECT_EQ(r.texts[0], "");
    EXPECT_EQ(r.failures[0], "It changed while it was read");
}

// Whatever happens to the file during the pass, the pass says that what it
// read is not what the name holds now, so that it is read again.
TEST(ContentReadTest, AChangeDuringThePassIsSeen) {
    TempDir data;
    const fs::path p = data / "file";
    const struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
    struct Case {
        const char* name;
        std::function<void()> change;
        std::optional<std::uintmax_t> size_after;  // none: gone
    } cases[] = {
        {"bytes added",
         [&] {
             std::FILE* f = std::fopen(p.c_str(), "ab");
             std::fputs("more", f);
             std::fclose(f);
         },
         100004},
        // The check of size and modification time alone took this for the
        // old contents.
        {"rewritten in place, size and modification time set back",
         [&] {
             std::FILE* f = std::fopen(p.c_str(), "r+b");
             std::fputs("bbbb", f);
             std::fclose(f);
             ::utimensat(AT_FDCWD, p.c_str(), old, 0);
         },
         100000},
        {"another file renamed over it",
         [&] {
             write_file(data / "other", std::string(100000, 'c'));
             ::utimensat(AT_FDCWD, (data / "other").c_str(), old, 0);
             fs::rename(data / "other", p);
         },
         100000},
        {"removed", [&] { fs::remove(p); }, std::nullopt},
    };
    std::byte buf[4096];
    const os::OpenDirectory dir(data.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(p, std::string(100000, 'a'));
        ::utimensat(AT_FDCWD, p.c_str(), old, 0);
        // Inode times come from a clock that may tick only every few
        // milliseconds: the change below must fall in a later tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        bool changed = false;
        auto pass = dir.read_regular_file("file", buf, [&](const std::byte*, std::size_t) {
            if (!changed) c.change();
            changed = true;
            return true;
        });
        ASSERT_TRUE(pass) << pass.error().text();
        EXPECT_TRUE(pass->changed());
        auto again =
            dir.read_regular_file("file", buf, [](const std::byte*, std::size_t) { return true; });
        if (!c.size_after) {
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error().why, "It no longer exists");
            continue;
        }
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_FALSE(again->changed());
        EXPECT_EQ(again->bytes, *c.size_after);
    }
}

TEST_F(ContentTest, UnchangedFilesAreNotReadAgain) {
    std::vector<fs::path> paths;
    for (int i = 0; i < 20; ++i) {
        paths.push_back(data / ("f" + std::to_string(i)));
        write_file(paths.back(),
                   random_bytes(1000 + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
    }
    let_files_settle();
    auto first = hash(paths);
    EXPECT_EQ(first.files_read, 20u);
    auto second = hash(paths);
    EXPECT_EQ(second.files_read, 0u);
    EXPECT_EQ(second.cache_hits, 20u);
    EXPECT_EQ(second.texts, first.texts);

    auto bypass = options();
    bypass.use_cache = false;
    EXPECT_EQ(hash(paths, bypass).files_read, 20u) << "without the cache every file is read";
}

TEST_F(ContentTest, AFileJustWrittenIsHashedButNotCached) {
    write_file(data / "fresh", "new");
    EXPECT_EQ(hash({data / "fresh"}).files_read, 1u);
    EXPECT_EQ(hash({data / "fresh"}).files_read, 1u);
}

TEST_F(ContentTest, TouchToTheSameTimeIsAMiss) {
    // Rewriting a file and setting its time back keeps size and modification
    // time, but moves the change time: the cache must not answer for it.
    write_file(data / "f", "before");
    struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, (data / "f").c_str(), old, 0);
    let_files_settle();
    const std::string before = hash({data / "f"}).texts[0];
    write_file(data / "f", "after!");
    ::utimensat(AT_FDCWD, (data / "f").c_str(), old, 0);
    auto r = hash({data / "f"});
    EXPECT_EQ(r.files_read, 1u);
    EXPECT_NE(r.texts[0], before);
    EXPECT_EQ(r.texts[0], hash_hex(hash_bytes("after!", 6)));
}

TEST_F(ContentTest, ADamagedOrForeignCacheIsStartedAfresh) {
    write_file(data / "f", "content");
    let_files_settle();
    const std::string right = hash_hex(hash_bytes("content", 7));
    const fs::path file = cache / ContentCache::k_file_name;
    auto sql = [&](const char* q) { run_sql(file, q); };
    struct Case {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"garbage in place of the file", [&] { write_file(file, std::string(8192, 'z')); }},
        {"a stored hash altered", [&] { sql("UPDATE hashes SET h1 = h1 + 1"); }},
        {"another program's database",
         [&] {
             fs::remove(file);
             sql("CREATE TABLE hashes (device, inode, size, mtime_ns, ctime_ns, h1, h2, chk)");
         }},
        {"a cut-off file", [&] { fs::resize_file(file, fs::file_size(file) / 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        ASSERT_EQ(hash({data / "f"}).files_read, 1u);
        ASSERT_EQ(hash({data / "f"}).files_read, 0u) << "the cache answers before it is damaged";
        c.damage();
        auto r = hash({data / "f"});
        EXPECT_EQ(r.texts[0], right);
        EXPECT_EQ(r.files_read, 1u);
        EXPECT_TRUE(r.cache_rebuilt);
        EXPECT_EQ(hash({data / "f"}).files_read, 0u) << "the new cache works";
    }
}

// Whoever can write the cache file cannot make two files agree: a row's
// hashes put over another's, with its check copied or made anew under a key
// of one's own, is never taken for the file it names.
TEST_F(ContentTest, AForgedEntryNeverMakesDifferingFilesAgree) {
    const fs::path a = data / "a", b = data / "b";
    write_file(a, "contents of a");
    write_file(b, "contents of b");
    let_files_settle();
    const fs::path file = cache / ContentCache::k_file_name;
    const std::string from = "(SELECT %s FROM hashes WHERE inode = " + inode_of(a) + ")";
    auto column_of_a = [&](const char* c) {
        std::string q = from;
        q.replace(q.find("%s"), 2, c);
        return q;
    };
    const std::string copy_hashes = "UPDATE hashes SET h1 = " + column_of_a("h1") +
                                    ", h2 = " + column_of_a("h2") + " WHERE inode = " + inode_of(b);
    struct Case {
        const char* name;
        std::function<void()> forge;
    } cases[] = {
        {"the hashes copied", [&] { run_sql(file, copy_hashes); }},
        {"the hashes and the check copied",
         [&] {
             run_sql(file, copy_hashes);
             run_sql(file, "UPDATE hashes SET m1 = " + column_of_a("m1") +
                               ", m2 = " + column_of_a("m2") + " WHERE inode = " + inode_of(b));
         }},
        {"the check made anew under another key",
         [&] {
             run_sql(file, copy_hashes);
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
             sqlite3_stmt* st = nullptr;
             ASSERT_EQ(sqlite3_prepare_v2(db,
                                          "SELECT device, inode, size, mtime_ns, ctime_ns, h1, "
                                          "h2 FROM hashes WHERE inode = ?",
                                          -1, &st, nullptr),
                       SQLITE_OK);
             sqlite3_bind_int64(st, 1, std::stoll(inode_of(b)));
             ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
             std::uint8_t fields[56];
             for (int c = 0; c < 7; ++c) {
                 auto v = static_cast<std::uint64_t>(sqlite3_column_int64(st, c));
                 // The hash halves most significant byte first, the rest as stored.
                 for (int k = 0; k < 8; ++k)
                     fields[c * 8 + k] =
                         static_cast<std::uint8_t>(c < 5 ? v >> (8 * k) : v >> (8 * (7 - k)));
             }
             sqlite3_finalize(st);
             hmac_sha256_ctx ctx;
             const std::string other_key(32, 'k');
             hmac_sha256_set_key(&ctx, other_key.size(),
                                 reinterpret_cast<const std::uint8_t*>(other_key.data()));
             hmac_sha256_update(&ctx, sizeof fields, fields);
             std::uint8_t mac[16];
             hmac_sha256_digest(&ctx, sizeof mac, mac);
             std::int64_t m[2] = {};
             for (int h = 0; h < 2; ++h)
                 for (int k = 7; k >= 0; --k) m[h] = m[h] << 8 | mac[h * 8 + k];
             sqlite3_close(db);
             run_sql(file, "UPDATE hashes SET m1 = " + std::to_string(m[0]) +
                               ", m2 = " + std::to_string(m[1]) + " WHERE inode = " + inode_of(b));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        ASSERT_EQ(hash({a, b}).files_read, 2u);
        ASSERT_EQ(hash({a, b}).cache_hits, 2u);
        c.forge();
        auto r = hash({a, b});
        EXPECT_EQ(r.texts[1], hash_hex(hash_bytes("contents of b", 13)));
        EXPECT_NE(r.texts[0], r.texts[1]);
    }
}

// The key is the user's secret: kept 0600 in a folder of the user's own, and
// replaced (so that the entries kept under it no longer count) once others
// may read it.
TEST_F(ContentTest, TheKeyIsPrivateAndOneOthersMayReadIsReplaced) {
    write_file(data / "f", "content");
    let_files_settle();
    ASSERT_EQ(hash({data / "f"}).files_read, 1u);
    const fs::path key = key_dir() / ContentCache::k_key_file_name;
    EXPECT_EQ(fs::status(key_dir()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const std::string old_key = testing_support::read_file(key);
    EXPECT_EQ(old_key.size(), 32u);
    ASSERT_EQ(hash({data / "f"}).cache_hits, 1u);

    fs::permissions(key, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    auto r = hash({data / "f"});
    EXPECT_EQ(r.files_read, 1u) << "an entry kept under a key others could read is not used";
    EXPECT_EQ(r.cache_unused, "");
    EXPECT_NE(testing_support::read_file(key), old_key);
    EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(hash({data / "f"}).cache_hits, 1u) << "the new key works";
}

// A cache that another user owns or may write, under a cache folder two users
// share, is not used at all (each case run as a user without privileges, the
// cache another's).
TEST_F(ContentTest, ACacheOthersOwnOrMayWriteIsNotUsed) {
    uid_t other_uid = 0;
    gid_t other_gid = 0;
    ASSERT_TRUE(testing_support::test_user(other_uid, other_gid));
    const auto me = testing_support::unprivileged_user();
    const fs::path a = data / "a", b = data / "b";
    write_file(a, "contents of a");
    write_file(b, "contents of b");
    // Both users reach the files, the shared cache folder and their own keys.
    for (const auto* d : {&data, &cache, &config})
        fs::permissions(d->path(), fs::perms::owner_all | fs::perms::group_exec |
                                       fs::perms::group_read | fs::perms::others_exec |
                                       fs::perms::others_read);
    let_files_settle();
    const fs::path folder = cache / "dircomp";
    const fs::path file = folder / ContentCache::k_file_name;
    struct Case {
        const char* name;
        uid_t folder_owner, file_owner;
        fs::perms folder_mode, file_mode;
        const char* reason;
    } cases[] = {
        {"the folder and the file another user's", other_uid, other_uid,
         static_cast<fs::perms>(0755), static_cast<fs::perms>(0644), "belongs to another user"},
        {"the file another user's", me.uid, other_uid, static_cast<fs::perms>(0700),
         static_cast<fs::perms>(0644), "belongs to another user"},
        {"the folder one that others may write", me.uid, me.uid, static_cast<fs::perms>(0777),
         static_cast<fs::perms>(0600), "others may write to it"},
        {"the file one that others may write", me.uid, me.uid, static_cast<fs::perms>(0700),
         static_cast<fs::perms>(0666), "others may write to it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        // A cache that says b holds what a holds: made here, then forged.
        ContentOptions o = options();
        o.cache_dir = folder;
        ASSERT_TRUE(hash_contents({a, b}, o));
        run_sql(file, "UPDATE hashes SET h1 = (SELECT h1 FROM hashes WHERE inode = " + inode_of(a) +
                          "), h2 = (SELECT h2 FROM hashes WHERE inode = " + inode_of(a) +
                          ") WHERE inode = " + inode_of(b));
        ASSERT_EQ(
            ::chown(folder.c_str(), c.folder_owner, c.folder_owner == me.uid ? me.gid : other_gid),
            0);
        ASSERT_EQ(::chown(file.c_str(), c.file_owner, c.file_owner == me.uid ? me.gid : other_gid),
                  0);
        fs::permissions(folder, c.folder_mode);
        fs::permissions(file, c.file_mode);
        const fs::path own_keys = config / ("keys-" + std::to_string(&c - cases));
        fs::create_directory(own_keys);
        testing_support::hand_over(own_keys);
        EXPECT_TRUE(testing_support::as_unprivileged_user([&] {
            ContentOptions mine;
            mine.cache_dir = folder;
            mine.key_dir = own_keys;
            auto r = hash_contents({a, b}, mine);
            ASSERT_TRUE(r);
            EXPECT_NE(r->cache_unused.find(c.reason), std::string::npos) << r->cache_unused;
            EXPECT_EQ(r->cache_hits, 0u);
            EXPECT_EQ(r->texts[1], hash_hex(hash_bytes("contents of b", 13)));
        }));
    }
}

// What is in the cache file's place is never followed: a dangling link does
// not make its target, and a link to an empty file does not make that file
// the cache. Either is said, and the run goes on without the cache.
TEST_F(ContentTest, ALinkInTheCachesPlaceIsNotFollowed) {
    write_file(data / "f", "content");
    const fs::path file = cache / ContentCache::k_file_name;
    const fs::path target = data / "target";
    struct Case {
        const char* name;
        bool target_exists;
    } cases[] = {{"a dangling link", false}, {"a link to an empty file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        fs::remove(target);
        if (c.target_exists) write_file(target, "");
        fs::create_symlink(target, file);
        auto r = hash({data / "f"});
        EXPECT_EQ(r.texts[0], hash_hex(hash_bytes("content", 7)));
        EXPECT_NE(r.cache_unused.find("it is a symbolic link"), std::string::npos)
            << r.cache_unused;
        EXPECT_EQ(fs::exists(target), c.target_exists);
        if (c.target_exists) {
            EXPECT_EQ(fs::file_size(target), 0u);
        }
        EXPECT_TRUE(fs::is_symlink(file));
    }
}

TEST_F(ContentTest, StopEndsHashing) {
    write_file(data / "f", random_bytes(1 << 20, 1));
    std::atomic<bool> stop{true};
    auto o = options();
    o.stop = &stop;
    auto r = hash_contents({data / "f"}, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, k_stopped);
}

// A stopped run keeps the hashes it made: the next run reads only the files
// the stop left unread.
TEST_F(ContentTest, AStoppedRunKeepsTheHashesItMade) {
    constexpr std::size_t n = 200;
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < n; ++i) {
        paths.push_back(data / ("f" + std::to_string(i)));
        write_file(paths.back(), random_bytes(256 * 1024, static_cast<unsigned>(i)));
    }
    let_files_settle();
    // The stop comes as soon as the first file has been read whole and closed;
    // should the reading of all of them be quicker still, again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        fs::remove(cache / ContentCache::k_file_name);
        std::atomic<bool> stop{false};
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, data.path().c_str(), IN_CLOSE_NOWRITE), 0);
        std::thread stopper([&] {
            char event[4096];
            (void)!::read(watch, event, sizeof event);
            stop = true;
        });
        ContentOptions o = options();
        o.threads = 1;
        o.stop = &stop;
        auto r = hash_contents(paths, o);
        stopper.join();
        ::close(watch);
        if (r) continue;
        EXPECT_EQ(r.error().why, k_stopped);
        auto again = hash(paths);
        EXPECT_GE(again.cache_hits, 1u);
        EXPECT_EQ(again.cache_hits + again.files_read, n);
        return;
    }
    FAIL() << "every run read all the files before its stop";
}

namespace {

// Makes `levels` directories of `name_len`-byte names one inside the other
// below `root`, each relative to the one before (a whole path that long is
// more than a call takes), and returns the relative path of the deepest.
std::string make_deep(const fs::path& root, int levels, std::size_t name_len) {
    std::string rel;
    int at = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && at >= 0; ++i) {
        const std::string name = std::to_string(i) + std::string(name_len, 'd');
        ::mkdirat(at, name.c_str(), 0755);
        const int next = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
        rel += (rel.empty() ? "" : "/") + name;
    }
    if (at >= 0) {
        const int f = ::openat(at, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(::write(f, "deep down", 9), 9);
        ::close(f);
        EXPECT_EQ(::symlinkat("file", at, "link"), 0);
        ::close(at);
    }
    return rel;
}

}  // namespace

// Names longer than a system call takes (4,096 bytes) are read through their
// directories, piece by piece, as the walk reaches them.
TEST_F(ContentTest, NamesOfAnyLengthAreRead) {
    struct Case {
        const char* name;
        int levels;
    } cases[] = {{"just under one call", 15}, {"over one call", 17}, {"over two calls", 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string deep = make_deep(data.path(), c.levels, 250);
        auto r = hash_contents({data.path()}, {{0, deep + "/file"}, {0, deep + "/link"}, {0, deep}},
                               options());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->texts[0], hash_hex(hash_bytes("deep down", 9))) << r->failures[0];
        EXPECT_EQ(r->texts[1], "link " + hash_hex(hash_bytes("file", 4))) << r->failures[1];
        EXPECT_EQ(r->texts[2], "directory") << r->failures[2];
        fs::remove_all(data / deep.substr(0, deep.find('/')));
    }
}

// For entries that cannot be examined, the fault is found in the directory
// on their way that holds it, once for the sub-tree; an entry gone from a
// directory still there is its own fault. Run as a user without privileges,
// to whom a directory can be closed.
TEST_F(ContentTest, TheFaultOfADirectoryOnTheWayIsFoundInIt) {
    const fs::path root = data / "root";
    const std::vector<ContentItem> items = {{0, "f"}, {0, "sub/g"}, {0, "sub/deeper/h"}};
    using Faulty = std::vector<std::optional<std::string>>;  // for each item; none: fine or its own
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<bool> failed;
        Faulty faulty;
    } cases[] = {
        {"a file gone", [&] { fs::remove(root / "f"); }, {true, false, false}, Faulty(3)},
        {"a directory gone",
         [&] { fs::remove_all(root / "sub"); },
         {false, true, true},
         {std::nullopt, "sub", "sub"}},
        {"a directory below gone",
         [&] { fs::remove_all(root / "sub" / "deeper"); },
         {false, false, true},
         {std::nullopt, std::nullopt, "sub/deeper"}},
        {"a file in a directory's place",
         [&] {
             fs::remove_all(root / "sub");
             write_file(root / "sub", "x");
         },
         {false, true, true},
         {std::nullopt, "sub", "sub"}},
        {"a directory that cannot be searched",
         [&] { fs::permissions(root / "sub", fs::perms::owner_read | fs::perms::owner_write); },
         {false, true, true},
         {std::nullopt, "sub", "sub"}},
        {"the root gone", [&] { fs::remove_all(root); }, {true, true, true}, {"", "", ""}},
    };
    testing_support::hand_over(data.path());
    fs::permissions(data.path(), fs::perms::owner_all | fs::perms::others_exec);
    EXPECT_TRUE(testing_support::as_unprivileged_user([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            if (fs::is_directory(root / "sub")) fs::permissions(root / "sub", fs::perms::owner_all);
            fs::remove_all(root);
            write_file(root / "f", "1");
            write_file(root / "sub" / "g", "2");
            write_file(root / "sub" / "deeper" / "h", "3");
            c.change();
            ContentOptions o = options();
            o.use_cache = false;
            auto r = hash_contents({root}, items, o);
            ASSERT_TRUE(r);
            std::vector<bool> failed;
            for (const auto& f : r->failures) failed.push_back(!f.empty());
            EXPECT_EQ(failed, c.failed);
            EXPECT_EQ(r->faulty_dirs, c.faulty);
        }
        if (fs::is_directory(root / "sub")) fs::permissions(root / "sub", fs::perms::owner_all);
    }));
}

TEST(ContentProgressTest, BytesOfTheTotalAndTheTimeLeft) {
    struct Case {
        ContentProgress p;
        const char* text;
    } cases[] = {
        {{0, 8'000'000'000, -1}, "0.0 GB of 8.0 GB"},
        {{1'234'000'000, 8'000'000'000, 12.4}, "1.2 GB of 8.0 GB, about 12 s left"},
        {{500'000, 20'000'000, 125}, "0.5 MB of 20.0 MB, about 2 min 05 s left"},
        {{1'000, 3'000, 7200}, "1.0 kB of 3.0 kB, about 2 h 00 min left"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_text(c.p), c.text);
}

// Without a home the cache goes to a folder of the user's own, never to one
// name in the shared temporary directory that another user could make first.
TEST(ContentCacheDir, WithoutAHomeIsTheUsersOwn) {
    testing_support::TempDir tmp;
    fs::permissions(tmp.path(), fs::perms::all);
    EXPECT_TRUE(testing_support::as_unprivileged_user([&] {
        if (fs::exists(host::os::user_database_home())) return;  // a user with a home
        ::unsetenv("HOME");
        ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // ignored, as the XDG rules say
        ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
        EXPECT_EQ(host::ContentCache::default_dir(), "/run/user/7/dircomp-cache");
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        EXPECT_EQ(host::ContentCache::default_dir(),
                  tmp.path() / ("dircomp-cache-" + std::to_string(::geteuid())));
        EXPECT_EQ(host::ContentCache::default_key_dir(), fs::path());
    }));
}
