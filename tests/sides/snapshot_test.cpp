// Snapshots in both forms, damaged and newer ones, and how side texts read.
#include "sides/snapshot.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/tables/catalog.h"
#include "host/tables/field_text.h"
#include "host/tables/sqlite_db.h"
#include "host/tables/table_memo.h"
#include "sides/content_hash.h"
#include "sides/side.h"
#include "temp_dir.h"
#include "unprivileged.h"

namespace dircomp {
namespace {

using namespace host;

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// What one reading of a snapshot leaves behind. The sink fills header and entries as the reader
// hands them over, so when status is an error they hold whatever was delivered before it; the
// tests therefore look at status first.
struct Read {
    SnapshotHeader header;
    std::vector<SnapshotEntry> entries;
    host::Status status;
};

// Makes a sink that copies the header and each entry into r and answers with an ok status. The
// lambdas refer to the caller's Read, not to a copy, so that Read must outlive the sink; entries
// are appended, so a second reading needs a fresh Read or it would add to the first.
SnapshotSink collect(Read& r) {
    return {[&](const SnapshotHeader& h) {
                r.header = h;
                return host::Status();
            },
            [&](const SnapshotEntry& e) {
                r.entries.push_back(e);
                return host::Status();
            }};
}

// Reads a snapshot file of either form into a Read. The second argument is the name that error
// texts carry; it is the bare file name here, and the test of spoilt files looks for it in the
// message.
Read read_file_snapshot(const std::filesystem::path& f) {
    Read r;
    SnapshotSink sink = collect(r);
    r.status = read_snapshot_file(f, f.filename().string(), sink);
    return r;
}

// Turns a status into text for failure messages and for searching the reason. The error is asked
// for only when the status is a failure, so this may be called on any status.
std::string why(const host::Status& s) { return s ? std::string("ok") : s.error().text(); }

// A directory of every kind of entry a listing tells apart, with times that
// have nanoseconds.
class SnapshotForms : public ::testing::Test {
  protected:
    // Builds eight entries directly in dir; the tests count on that number and on "plain" being
    // the sixth in byte order. A new entry here moves the index 5 and the count 8 used below.
    void SetUp() override {
        dir = tmp / "dir";
        write_file(dir / "plain", "12345");
        write_file(dir / ".hidden", "x");
        write_file(dir / "read-only", "ro");
        ::chmod((dir / "read-only").c_str(), 0444);
        // An empty sub-directory: these listings take one level, so it stands as a single entry.
        std::filesystem::create_directory(dir / "sub");
        // One link whose target exists and one whose target does not, since the two get different
        // attributes, "l" and "sl".
        std::filesystem::create_symlink("plain", dir / "link");
        std::filesystem::create_symlink("nowhere", dir / "dangling");
        // The byte 0xff occurs in no valid UTF-8 text, so this name shows whether a form keeps a
        // name's bytes rather than its characters. The newline in the next name would break a
        // line-based form that did not escape it.
        write_file(dir / "bad\xff name", "b");
        write_file(dir / "new\nline", "n");
        // UTIME_OMIT leaves the access time alone; the second element sets the modification time
        // to 1700000000.123456789. This has to follow the writing of "plain", which would set the
        // time anew.
        struct timespec ts[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
        ::utimensat(AT_FDCWD, (dir / "plain").c_str(), ts, 0);
    }

    // Takes a snapshot of dir in the form asked for and reads it back. The file has a fixed name
    // for each form and stays in tmp, beside dir and not inside it, so a snapshot does not list
    // itself and a test can use the file afterwards.
    Read take_and_read(bool sqlite, const SnapshotContent& content = {}) {
        auto file = tmp / (sqlite ? "snap.db" : "snap.jsonl");
        if (sqlite) {
            // The writer belongs to this block, so it is gone before the file is read below.
            auto w = sqlite_snapshot_writer(file);
            EXPECT_TRUE(w) << why(w.status());
            EXPECT_TRUE(take_snapshot(dir, *w.value(), "dircomp test", {}, content));
        } else {
            // The JSON Lines writer works on a stream that the caller opens and closes. It must be
            // closed before the reading, or lines still in the stdio buffer would be missing and
            // the snapshot would look cut short.
            std::FILE* out = std::fopen(file.c_str(), "wb");
            auto w = json_lines_snapshot_writer(out);
            EXPECT_TRUE(take_snapshot(dir, *w, "dircomp test", {}, content));
            std::fclose(out);
        }
        return read_file_snapshot(file);
    }

    TempDir tmp;
    std::filesystem::path dir;
};

// Takes the same directory in both forms and puts one set of checks to both results, so a field
// that one form loses or changes shows up as a difference from the expected value in that form.
TEST_F(SnapshotForms, BothFormsHoldTheSameEntriesExactly) {
    Read sq = take_and_read(true);
    Read js = take_and_read(false);
    ASSERT_TRUE(sq.status) << why(sq.status);
    ASSERT_TRUE(js.status) << why(js.status);
    for (const Read* r : {&sq, &js}) {
        EXPECT_EQ(r->header.path, dir.string());
        EXPECT_EQ(r->header.version, k_snapshot_version_plain) << "readable by older readers";
        EXPECT_TRUE(r->header.content.empty());
        EXPECT_FALSE(r->header.recursive);
        // The time of taking is in nanoseconds. The LL makes the product 64 bits wide: 1.7e18 fits
        // there, but not in 32 bits. The bound is the time given to "plain", which any present
        // clock has passed.
        EXPECT_GT(r->header.taken_ns, 1700000000LL * 1000000000);
        // Attributes are looked up by name, while names keeps the order in which the reader
        // delivered the entries, so that the order itself can be checked.
        std::map<std::string, std::string> attrs;
        std::vector<std::string> names;
        for (const auto& e : r->entries) {
            attrs[e.name] = e.attributes;
            names.push_back(e.name);
        }
        // Byte order, every name as it is on disk.
        EXPECT_EQ(names, (std::vector<std::string>{".hidden", "bad\xff name", "dangling", "link",
                                                   "new\nline", "plain", "read-only", "sub"}));
        EXPECT_EQ(attrs["sub"], "d");
        EXPECT_EQ(attrs["read-only"], "r");  // from the mode, for root too
        // The leading dot makes the entry hidden; no mode bit is involved.
        EXPECT_EQ(attrs[".hidden"], "h");
        EXPECT_EQ(attrs["link"], "l");
        EXPECT_EQ(attrs["dangling"], "sl");
        // Index 5 follows from the order checked above: .hidden, bad, dangling, link and new come
        // first as 0 to 4. Its size is the five bytes of "12345", its time the one SetUp gave it.
        const auto& plain = r->entries[5];
        EXPECT_EQ(plain.size, 5u);
        EXPECT_TRUE(plain.timed);
        EXPECT_EQ(plain.mtime, 1700000000);
        EXPECT_EQ(plain.mtime_nsec, 123456789u);
    }
}

// Gives each form the file name extension of the other. Both must still yield their eight entries,
// so neither the reader nor looks_like_snapshot may go by the extension.
TEST_F(SnapshotForms, TheFormIsToldByContentNotByName) {
    take_and_read(true);
    take_and_read(false);
    std::filesystem::copy_file(tmp / "snap.db", tmp / "looks.jsonl");
    std::filesystem::copy_file(tmp / "snap.jsonl", tmp / "looks.db");
    EXPECT_EQ(read_file_snapshot(tmp / "looks.jsonl").entries.size(), 8u);
    EXPECT_EQ(read_file_snapshot(tmp / "looks.db").entries.size(), 8u);
    EXPECT_TRUE(looks_like_snapshot(tmp / "looks.jsonl"));
    // Its content "12345" begins like neither form.
    EXPECT_FALSE(looks_like_snapshot(dir / "plain"));
}

// A stream cannot be handed to SQLite as a database, so the reader is given tmp as a place for a
// copy. The loop at the end searches that same directory for a leftover with "stdin" in its name.
TEST_F(SnapshotForms, StandardInputTakesEitherForm) {
    take_and_read(true);
    take_and_read(false);
    for (const char* f : {"snap.db", "snap.jsonl"}) {
        std::FILE* in = std::fopen((tmp / f).c_str(), "rb");
        Read r;
        SnapshotSink sink = collect(r);
        r.status = read_snapshot_stream(in, "standard input", tmp.path(), sink);
        // The stream stays the caller's: read_snapshot_stream is done with it here, and the test
        // closes it.
        std::fclose(in);
        EXPECT_TRUE(r.status) << f << ": " << why(r.status);
        EXPECT_EQ(r.entries.size(), 8u) << f;
    }
    // The spooled copy does not stay behind.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().filename().string().find("stdin"), std::string::npos);
}

// With hashes asked for, the header has version 2 and names the hash, and every entry carries a
// text that depends on its kind: a file the hash of its bytes, a link the word "link" and a hash,
// a directory the word "directory".
TEST_F(SnapshotForms, ContentHashesAreTheContentFieldsTextsInBothForms) {
    SnapshotContent content;
    content.hashes = true;
    // Asks for the hashes without the cache, so that the texts checked here come from the files'
    // bytes as they are now.
    content.use_cache = false;
    for (bool sqlite : {true, false}) {
        SCOPED_TRACE(sqlite ? "SQLite" : "JSON Lines");
        Read r = take_and_read(sqlite, content);
        ASSERT_TRUE(r.status) << why(r.status);
        EXPECT_EQ(r.header.version, 2);
        EXPECT_EQ(r.header.content, "xxh128");
        std::map<std::string, std::string> hash;
        for (const auto& e : r.entries) hash[e.name] = e.hash;
        EXPECT_EQ(hash["plain"], hash_hex(hash_bytes("12345", 5)));
        // A link's hash is taken over its target's text, the five letters "plain", and not over
        // the five bytes "12345" of the file it leads to. A link is thus equal to another that
        // points to the same place.
        EXPECT_EQ(hash["link"], "link " + hash_hex(hash_bytes("plain", 5)));
        EXPECT_EQ(hash["sub"], "directory");
        EXPECT_EQ(hash["bad\xff name"], hash_hex(hash_bytes("b", 1)));
        if (sqlite) {
            // The version also stands in the database's own user_version, beside the snapshot
            // table. The two must agree: a file where they differ is refused, as one of the cases
            // further down shows.
            auto db = host::sql::Db::open(tmp / "snap.db", host::sql::Db::Mode::ReadOnly);
            auto q = db.value().prepare("PRAGMA user_version");
            ASSERT_TRUE(q.value().step().value());
            EXPECT_EQ(q.value().column_int(0), 2);
        }
    }
}

// Changes to a snapshot file, made through SQLite as anyone could.
void spoil(const std::filesystem::path& f, const std::string& sql) {
    // The database is closed when this helper returns, so the change is in the file before the
    // caller reads it.
    auto db = host::sql::Db::open(f, host::sql::Db::Mode::ReadWrite);
    // An ASSERT in a helper leaves the helper only. The calling test goes on, and its later checks
    // then run on a file that was not changed as planned.
    ASSERT_TRUE(db) << why(db.status());
    ASSERT_TRUE(db.value().exec(sql)) << sql;
}

// Starts each case from the bytes of one good snapshot, changes them by SQL or cuts them, and
// expects the reader to fail with a reason that names the fault and the file, or, for the cases
// with no reason, to read everything.
TEST_F(SnapshotForms, DamagedNewerOrForgedSqliteSnapshotsAreRefused) {
    take_and_read(true);
    // Kept in memory so that every case begins with an undamaged file, whatever the case before it
    // did.
    const std::string whole = read_file(tmp / "snap.db");
    // The column list of the entries table as the writer makes it. The case of names without
    // letter case puts COLLATE NOCASE into it; the 11 there is the length of "PRIMARY KEY", the
    // text that is replaced.
    const std::string entries =
        "CREATE TABLE entries (Name VARCHAR(255) PRIMARY KEY, Size INTEGER,"
        " Attributes VARCHAR(10), Date VARCHAR(10), Time VARCHAR(10),"
        " Mtime_ns INTEGER, Hash TEXT, Mtime_ns_text TEXT) WITHOUT ROWID";
    struct Case {
        const char* name;
        std::string sql;  // run on a copy of the snapshot; empty: cut the file in half
        // A fragment of the expected message. With nullptr the file must be read whole, with
        // "plain" still five bytes long.
        const char* reason;
    };
    // The newer version changes user_version, the version row and the header's JSON together, so
    // that its age is the reason and not a disagreement. SQLite's INTEGER affinity converts only
    // what loses nothing, so 1.5, 1e300 and 'x' are really stored as such. X'706C00' is "pl" and a
    // zero byte; char(27) || '[2J' is the terminal sequence that clears a screen.
    // 1152921504606846976 is 2^60, which a double holds exactly, yet it is refused: above 2^53 a
    // double can stand for several whole numbers.
    const Case cases[] = {
        {"cut in half", "", "damaged"},
        {"an entry removed", "DELETE FROM entries WHERE Name = 'plain'",
         "entries where its header says"},
        {"an entry added", "INSERT INTO entries (Name, Size) VALUES ('zzz', 1)",
         "more entries than its header says"},
        {"a newer version",
         "PRAGMA user_version=4; UPDATE snapshot SET value = 4 WHERE key = 'version';"
         "UPDATE snapshot SET value = replace(value, '\"version\":1', '\"version\":4')"
         " WHERE key = 'header'",
         "format version 4, newer"},
        {"a user version no dircomp writes", "PRAGMA user_version=99", "format version 99"},
        {"versions that disagree", "UPDATE snapshot SET value = 2 WHERE key = 'version'",
         "versions disagree"},
        {"another program's file", "PRAGMA application_id=99", "another program"},
        {"no header", "DROP TABLE snapshot", "not those of a snapshot"},
        {"entries a view",
         "ALTER TABLE entries RENAME TO e2; CREATE VIEW entries AS SELECT * FROM e2",
         "not those of a snapshot"},
        {"a trigger", "CREATE TRIGGER t AFTER INSERT ON entries BEGIN SELECT 1; END",
         "not those of a snapshot"},
        {"another table beside", "CREATE TABLE more (x)", "not those of a snapshot"},
        {"names without letter case",
         "ALTER TABLE entries RENAME TO e2;" +
             std::string(entries).replace(entries.find("PRIMARY KEY"), 11,
                                          "COLLATE NOCASE PRIMARY KEY") +
             "; INSERT INTO entries SELECT * FROM e2; DROP TABLE e2",
         "not those of a snapshot"},
        {"WAL mode", "PRAGMA journal_mode=WAL", "WAL mode"},
        {"a negative size", "UPDATE entries SET Size = -5 WHERE Name = 'plain'", "size"},
        {"a size not whole", "UPDATE entries SET Size = 1.5 WHERE Name = 'plain'", "size"},
        {"a size past 2^63", "UPDATE entries SET Size = 1e300 WHERE Name = 'plain'", "size"},
        {"a size as text", "UPDATE entries SET Size = 'x' WHERE Name = 'plain'", "size"},
        {"a name with a slash", "UPDATE entries SET Name = 'a/b' WHERE Name = 'plain'", "'/'"},
        {"a name that leaves", "UPDATE entries SET Name = '..' WHERE Name = 'plain'", "'..'"},
        {"a name with a zero byte",
         "UPDATE entries SET Name = CAST(X'706C00' AS TEXT) WHERE Name = 'plain'", "zero byte"},
        {"attributes that draw",
         "UPDATE entries SET Attributes = char(27) || '[2J' WHERE Name = 'plain'", "attributes"},
        {"a date that draws", "UPDATE entries SET Date = char(27) || '[2J' WHERE Name = 'plain'",
         "Date and Time"},
        {"a time that is no time", "UPDATE entries SET Time = '25:00' WHERE Name = 'plain'",
         "Date and Time"},
        {"a time as text", "UPDATE entries SET Mtime_ns = 'soon' WHERE Name = 'plain'", "time"},
        {"a hash that is none", "UPDATE entries SET Hash = 'same' WHERE Name = 'plain'", "hash"},
        // What an older dircomp wrote: Size as a double, which is exact up to 2^53.
        {"an older file's double sizes",
         "ALTER TABLE entries RENAME TO e2;"
         "CREATE TABLE entries (Name VARCHAR(255) PRIMARY KEY, Size DOUBLE,"
         " Attributes VARCHAR(10), Date VARCHAR(10), Time VARCHAR(10),"
         " Mtime_ns INTEGER, Hash TEXT) WITHOUT ROWID;"
         "INSERT INTO entries SELECT Name, Size, Attributes, Date, Time, Mtime_ns, Hash FROM e2;"
         "DROP TABLE e2",
         nullptr},
        {"an older file's inexact double",
         "ALTER TABLE entries RENAME TO e2;"
         "CREATE TABLE entries (Name VARCHAR(255) PRIMARY KEY, Size DOUBLE,"
         " Attributes VARCHAR(10), Date VARCHAR(10), Time VARCHAR(10),"
         " Mtime_ns INTEGER, Hash TEXT) WITHOUT ROWID;"
         "INSERT INTO entries SELECT Name, Size, Attributes, Date, Time, Mtime_ns, Hash FROM e2;"
         "DROP TABLE e2; UPDATE entries SET Size = 1152921504606846976 WHERE Name = 'plain'",
         "size"},
        {"the earliest time in nanoseconds",
         "UPDATE entries SET Mtime_ns = -9223372036854775808 WHERE Name = 'plain'", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = tmp / "spoilt.db";
        // An empty sql means the first half of the bytes. Otherwise the whole file is written and
        // then changed in place, so spoil needs it to exist already.
        write_file(f, c.sql.empty() ? whole.substr(0, whole.size() / 2) : whole);
        if (!c.sql.empty()) spoil(f, c.sql);
        // The names in tmp, sorted because a directory iterator promises no order and two lists
        // are to be compared.
        const auto beside = [&] {
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
                names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        // Taken after spoil, so that anything the change itself left beside the file counts on
        // both sides, and only what the reading makes would show.
        const auto before = beside();
        Read r = read_file_snapshot(f);
        // Opened as immutable: nothing is made beside it, for WAL mode neither.
        EXPECT_EQ(beside(), before);
        // These cases alter other columns or the table's type, so the size of "plain" must come
        // through as 5, also from a DOUBLE column.
        if (!c.reason) {
            ASSERT_TRUE(r.status) << why(r.status);
            ASSERT_EQ(r.entries.size(), 8u);
            EXPECT_EQ(r.entries[5].size, 5u);
            continue;
        }
        // A failure must say which rule was broken and in which file: two spoilt fields may both
        // fail, and only the reason tells that the right check found it.
        ASSERT_FALSE(r.status);
        EXPECT_NE(why(r.status).find(c.reason), std::string::npos) << why(r.status);
        EXPECT_NE(why(r.status).find("spoilt.db"), std::string::npos);
    }
    // -2^63 ns is 1677-09-21 00:12:43.145224192, read without overflow.
    auto f = tmp / "earliest.db";
    // The loop above checks only the size for this time, so the value itself is read once more
    // here.
    write_file(f, whole);
    spoil(f, "UPDATE entries SET Mtime_ns = -9223372036854775808 WHERE Name = 'plain'");
    Read r = read_file_snapshot(f);
    ASSERT_TRUE(r.status) << why(r.status);
    // Seconds are rounded down and the nanoseconds count forward from them: -9223372037 s +
    // 145224192 ns = -9223372036854775808 ns. Rounding towards zero would give -9223372036 s and a
    // negative remainder, which the unsigned field cannot hold.
    EXPECT_EQ(r.entries[5].mtime, -9223372037LL);
    EXPECT_EQ(r.entries[5].mtime_nsec, 145224192u);
}

// A user who may not read one sub-directory still gets the snapshot of the
// rest, which says what it lacks.
TEST(SnapshotTrouble, AnUnreadableSubDirectoryIsRecordedInTheSnapshot) {
    TempDir tmp;
    // The listing below runs as another user, who must be able to enter tmp to reach the tree and
    // the output directory.
    std::filesystem::permissions(tmp.path(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    const auto tree = tmp / "tree";
    write_file(tree / "a.txt", "a");
    write_file(tree / "sub/b.txt", "b");
    write_file(tree / "sub/locked/c.txt", "c");
    // The output lies outside the tree, so that no snapshot is listed, and it is handed over as
    // well, because the unprivileged user has to create files in it.
    std::filesystem::create_directories(tmp / "out");
    testing_support::hand_over(tree);
    testing_support::hand_over(tmp / "out");
    ::chmod((tree / "sub/locked").c_str(), 0);
    // Root can read a directory whatever its mode, so as root the locked one would cause no
    // trouble. The ASSERTs inside leave this lambda only.
    EXPECT_TRUE(testing_support::as_unprivileged_user([&] {
        for (bool sqlite : {true, false}) {
            SCOPED_TRACE(sqlite ? "SQLite" : "JSON Lines");
            const auto file = tmp / "out" / (sqlite ? "s.db" : "s.jsonl");
            // Stays null for SQLite, whose writer opens the file itself; the test for null below
            // then skips the closing.
            std::FILE* out = sqlite ? nullptr : std::fopen(file.c_str(), "wb");
            std::unique_ptr<SnapshotWriter> w;
            if (sqlite)
                w = std::move(sqlite_snapshot_writer(file).value());
            else
                w = json_lines_snapshot_writer(out);
            ListingOptions o;
            // Without this the listing would stop at "sub" and not come upon the locked directory
            // below it.
            o.whole_trees = true;
            std::vector<Trouble> trouble;
            // Succeeds although a part could not be read: what is missing is reported through
            // trouble and recorded in the snapshot, and does not fail the run.
            ASSERT_TRUE(take_snapshot(tree, *w, "test", o, {}, &trouble));
            if (out) std::fclose(out);
            ASSERT_EQ(trouble.size(), 1u);
            EXPECT_EQ(trouble[0].name, "sub/locked");
            // The trouble covers what lies below the name too, since nothing there could be
            // listed.
            EXPECT_TRUE(trouble[0].subtree);
            // The SQLite writer still exists at this point, so take_snapshot itself must have left
            // a complete file, without waiting for the writer to be destroyed.
            Read r = read_file_snapshot(file);
            ASSERT_TRUE(r.status) << why(r.status);
            EXPECT_EQ(r.header.version, 3) << "an older reader would not see it";
            EXPECT_EQ(r.header.trouble, trouble);
            std::vector<std::string> names;
            for (const auto& e : r.entries) names.push_back(e.name);
            // "sub/locked" is listed because its name is read from "sub"; only its content, c.txt,
            // is absent.
            EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub", "sub/b.txt", "sub/locked"}));
        }
    }));
}

// Values at the ends of their ranges, written by either writer and read back.
TEST(SnapshotValues, EveryTimeAndSizeSurvivesBothFormsExactly) {
    TempDir tmp;
    // One entry to write and to find again unchanged; the time is whole seconds and the
    // nanoseconds to add to them.
    struct Value {
        const char* name;
        std::int64_t mtime;
        std::uint32_t nsec;
        std::uint64_t size;
    };
    // The letters at the front keep the names in byte order, which a snapshot's entries must have.
    // The times step over both ends of what 64 bits of nanoseconds hold: 9223372036 s and
    // 854775807 ns make 2^63 - 1, and the next entry is one more. 2^60 + 1 is a size that a double
    // would round to 2^60, so it shows any detour through floating point.
    const Value values[] = {
        {"a 2300", 10413792000, 123456789, 1},  // past 2262-04-11
        {"b 2262", 9223372036, 854775807, 0},   // the last time 64 bits of ns hold
        {"c 2262 and one", 9223372036, 854775808, 0},
        {"d before the epoch", -2, 500000000, 0},  // -1.5 s
        {"e 1677", -9223372037, 145224191, 0},     // one before the first 64 bits hold
        {"f latest", INT64_MAX, 999999999, 0},
        {"g earliest", INT64_MIN, 0, 0},
        {"h earliest and a bit", INT64_MIN, 1, 0},
        {"i 2^60 + 1 bytes", 0, 0, (std::uint64_t{1} << 60) + 1},
        {"j 2^63 - 1 bytes", 0, 0, static_cast<std::uint64_t>(INT64_MAX)},
    };
    for (bool sqlite : {true, false}) {
        SCOPED_TRACE(sqlite ? "SQLite" : "JSON Lines");
        const auto file = tmp / (sqlite ? "v.db" : "v.jsonl");
        std::FILE* out = sqlite ? nullptr : std::fopen(file.c_str(), "wb");
        std::unique_ptr<SnapshotWriter> w;
        if (sqlite)
            w = std::move(sqlite_snapshot_writer(file).value());
        else
            w = json_lines_snapshot_writer(out);
        SnapshotHeader h;
        // The writer is told the plain version and nothing of the values to come. Whether that
        // version can hold them shows only as entries are added.
        h.version = k_snapshot_version_plain;
        h.path = "/d";
        // Here the writer is driven by hand, in the order take_snapshot has to keep too: begin
        // once with the header, add for each entry in name order, then finish, which completes the
        // snapshot.
        ASSERT_TRUE(w->begin(h));
        for (const auto& v : values) {
            SnapshotEntry e;
            e.name = v.name;
            // Marks size and time as real values; an entry without them stands for something that
            // could not be examined or has no time.
            e.known = e.timed = true;
            e.size = v.size;
            e.mtime = v.mtime;
            e.mtime_nsec = v.nsec;
            ASSERT_TRUE(w->add(e));
        }
        ASSERT_TRUE(w->finish());
        if (out) std::fclose(out);
        Read r = read_file_snapshot(file);
        ASSERT_TRUE(r.status) << why(r.status);
        ASSERT_EQ(r.entries.size(), std::size(values));
        // Compared by position: the entries must come back in the order in which they were added,
        // and the count was checked before.
        for (std::size_t k = 0; k < std::size(values); ++k) {
            EXPECT_EQ(r.entries[k].mtime, values[k].mtime) << values[k].name;
            EXPECT_EQ(r.entries[k].mtime_nsec, values[k].nsec) << values[k].name;
            EXPECT_EQ(r.entries[k].size, values[k].size) << values[k].name;
        }
        // A reader of version 2 would read such sizes and times wrong in the
        // SQLite form, and refuses the JSON numbers it cannot hold.
        EXPECT_EQ(r.header.version, sqlite ? 3 : 1);
    }
}

// Builds streams from a good header and two good entries, with one thing wrong in each, and checks
// that the reader refuses them for the right reason. A stream without its closing object or with a
// wrong count must not pass for a smaller directory.
TEST(JsonLinesSnapshot, DamagedCutOrNewerStreamsAreRefused) {
    const std::string head =
        "{\"snapshot\":\"dircomp\",\"version\":1,\"path\":\"/d\",\"taken_ns\":1}\n";
    const std::string a = "{\"name\":\"a\",\"size\":1,\"attributes\":\"\",\"mtime_ns\":5}\n";
    const std::string b = "{\"name\":\"b\",\"size\":2,\"attributes\":\"r\",\"mtime_ns\":6}\n";
    struct Case {
        const char* name;
        std::string text;
        const char* reason;  // nullptr: read whole
    };
    // An entry cut in the middle does not count, so both cuts after "a" report 1 entry. A last
    // line without newline is still read. 18446744073709551615 fits 64 unsigned bits but is
    // refused, as sizes end at 2^63 - 1. The time 10413792000123456789 is above 2^63 - 1 and so
    // stands as a string of digits; a plain number with too many digits makes the whole line
    // unreadable.
    const Case cases[] = {
        {"whole", head + a + b + "{\"end\":true,\"entries\":2}\n", nullptr},
        {"no final newline", head + a + "{\"end\":true,\"entries\":1}", nullptr},
        {"empty", "", "it is empty"},
        {"header only", head, "cut short after 0 entries"},
        {"cut after an entry", head + a, "cut short after 1 entries"},
        {"cut inside an entry", head + a + b.substr(0, 20), "cut short after 1 entries"},
        {"count disagrees", head + a + "{\"end\":true,\"entries\":2}\n", "counts 2 entries"},
        {"newer version",
         "{\"snapshot\":\"dircomp\",\"version\":7,\"path\":\"/d\",\"taken_ns\":1}\n",
         "format version 7, newer"},
        {"not a snapshot", "hello\n", "not a JSON object"},
        {"another program's JSON", "{\"files\":[]}\n", "does not start with a snapshot header"},
        {"out of order", head + b + a + "{\"end\":true,\"entries\":2}\n", "not in name order"},
        {"twice the same name", head + a + a + "{\"end\":true,\"entries\":2}\n",
         "not in name order"},
        {"text after the end", head + "{\"end\":true,\"entries\":0}\n" + a, "after the closing"},
        {"size not a number", head + "{\"name\":\"a\",\"size\":\"1\"}\n", "size is not"},
        {"size 2^64 - 1", head + "{\"name\":\"a\",\"size\":18446744073709551615}\n", "size is not"},
        {"size negative", head + "{\"name\":\"a\",\"size\":-1}\n", "size is not"},
        {"size not whole", head + "{\"name\":\"a\",\"size\":1.5}\n", "size is not"},
        {"times in seconds",
         "{\"snapshot\":\"dircomp\",\"version\":1,\"path\":\"/d\",\"taken_ns\":1,"
         "\"times\":\"s\"}\n",
         "times are not"},
        {"a header member of another type",
         "{\"snapshot\":\"dircomp\",\"version\":1,\"path\":\"/d\",\"taken_ns\":1,"
         "\"recursive\":\"yes\"}\n",
         "recursive is not"},
        {"a name with a slash", head + "{\"name\":\"a/b\",\"size\":1}\n", "'/'"},
        {"a name that leaves", head + "{\"name\":\"..\",\"size\":1}\n", "'..'"},
        {"a name from the root", head + "{\"name\":\"/etc\",\"size\":1}\n", "'/'"},
        {"a name with a zero byte", head + "{\"name\":\"a\\u0000b\",\"size\":1}\n", "zero byte"},
        {"attributes that draw",
         head + "{\"name\":\"a\",\"size\":1,\"attributes\":\"\\u001b[2J\"}\n", "attributes"},
        {"attributes out of order", head + "{\"name\":\"a\",\"size\":1,\"attributes\":\"rd\"}\n",
         "attributes"},
        {"a hash that is none", head + "{\"name\":\"a\",\"size\":1,\"hash\":\"same\"}\n", "hash"},
        {"a name twice in one entry", head + "{\"name\":\"a\",\"name\":\"b\",\"size\":1}\n",
         "twice"},
        {"a time that no JSON number holds",
         head + "{\"name\":\"a\",\"size\":1,\"mtime_ns\":123456789012345678901234}\n",
         "not a JSON object"},
        {"a time past 2262 as its digits",
         head + "{\"name\":\"a\",\"size\":1,\"mtime_ns\":\"10413792000123456789\"}\n" +
             "{\"end\":true,\"entries\":1}\n",
         nullptr},
        {"a closing object that is not the end", head + "{\"end\":false,\"entries\":0}\n",
         "end is not true"},
    };
    for (const auto& c : cases) {
        // Fed a byte at a time, as a slow pipe may deliver it.
        Read r;
        SnapshotSink sink = collect(r);
        // The name given here has to appear in every error, so that a user with two sides knows
        // which one failed.
        JsonLinesReader reader("remote:/d", sink);
        host::Status s;
        // Stops at the first error, which is the one to report; feeding on could replace it by a
        // later one.
        for (size_t i = 0; i < c.text.size() && s; ++i) s = reader.feed(c.text.substr(i, 1));
        // Only finish can tell that a stream ended too early. The empty text is not fed at all,
        // and its error comes from here alone.
        if (s) s = reader.finish();
        if (!c.reason) {
            EXPECT_TRUE(s) << c.name << ": " << why(s);
            continue;
        }
        ASSERT_FALSE(s) << c.name;
        EXPECT_NE(why(s).find(c.reason), std::string::npos) << c.name << ": " << why(s);
        EXPECT_NE(why(s).find("remote:/d"), std::string::npos) << c.name;
    }
}

// Names are bytes, but a JSON text is Unicode. json_string must therefore write bytes that are not
// UTF-8 in an escaped way that the reader turns back, without mistaking a name that merely looks
// like such an escape.
TEST(JsonLinesSnapshot, NamesSurviveTheJsonEncoding) {
    const std::string names[] = {"plain",
                                 "bad\xff\xfe",
                                 "tab\there",
                                 "quote\"back\\slash",
                                 "\xc3\xa9t\xc3\xa9",
                                 "emoji \xf0\x9f\x98\x80",
                                 "ctl\x01\x7f",
                                 "back\\udcff slash",  // a backslash, then text like an escape
                                 "\xed\xa0\x80 \xf0\x90\x80\x80"};  // a surrogate's bytes, U+10000
    for (const auto& n : names) {
        // The name goes through json_string and is set between fixed text, so that only the
        // encoding of the name is tried and not the snapshot writer.
        std::string text =
            "{\"snapshot\":\"dircomp\",\"version\":1,\"path\":\"/\",\"taken_ns\":0}\n"
            "{\"name\":" +
            host::json_string(n) + ",\"size\":1}\n{\"end\":true,\"entries\":1}\n";
        Read r;
        SnapshotSink sink = collect(r);
        JsonLinesReader reader("s", sink);
        // Three lines in one call: the reader splits them itself, wherever the pieces of a stream
        // happen to end.
        host::Status s = reader.feed(text);
        if (s) s = reader.finish();
        ASSERT_TRUE(s) << why(s);
        ASSERT_EQ(r.entries.size(), 1u);
        EXPECT_EQ(r.entries[0].name, n);
        EXPECT_EQ(text.find('\xff'), std::string::npos);  // the stream itself is UTF-8
    }
}

// In a recursive snapshot a name may hold slashes, which a one-level snapshot refuses, so the
// check has to go part by part: a name must not lead out of the directory or have two spellings.
TEST(JsonLinesSnapshot, AWholeTreesNamesStayBelowItsDirectory) {
    struct Case {
        const char* name;
        bool fine;
    };
    // Refused are a leading slash, a part that is "." or "..", and an empty part, as in "a//b" and
    // "a/". Dots within a longer part, as in "a..b" and ".hidden", are ordinary names.
    const Case cases[] = {{"a/b/c", true},        {".hidden/x", true},  {"a..b/c", true},
                          {"/etc/passwd", false}, {"a/../../x", false}, {"a//b", false},
                          {"a/./b", false},       {"a/", false}};
    for (const auto& c : cases) {
        const std::string text =
            "{\"snapshot\":\"dircomp\",\"version\":1,\"path\":\"/\",\"taken_ns\":0,"
            "\"recursive\":true}\n{\"name\":" +
            host::json_string(c.name) + ",\"size\":1}\n{\"end\":true,\"entries\":1}\n";
        Read r;
        SnapshotSink sink = collect(r);
        JsonLinesReader reader("s", sink);
        host::Status s = reader.feed(text);
        if (s) s = reader.finish();
        EXPECT_EQ(s.is_ok(), c.fine) << c.name << ": " << why(s);
    }
}

// Checks how the text a user types for a side is told apart. What exists locally has a say, so the
// test first makes files whose names or beginnings could mislead.
TEST(SideText, ReadsAsDriveHostSnapshotOrDirectory) {
    TempDir tmp;
    const std::string header =
        "{\"snapshot\":\"dircomp\",\"version\":1,\"path\":\"/d\",\"taken_ns\":1}\n";
    write_file(tmp / "nas:backup", header);  // a local file whose name has a colon
    // The length is given because the text holds a zero byte: 15 letters and the zero make the 16
    // bytes with which an SQLite file begins. Nothing follows them, so the kind is decided by the
    // beginning alone.
    write_file(tmp / "snap.db", std::string("SQLite format 3\0", 16));
    // Plain files that begin otherwise are no snapshots: they are not found
    // as directories, as before snapshots existed.
    write_file(tmp / "notes.txt", "hello\n");
    write_file(tmp / "package.json", "{\"name\": \"x\"}\n");
    write_file(tmp / "empty", "");
    // Relative texts are looked up in tmp, and the drive letter c leads there too. That is why
    // "c:" is a drive below while "nas:" is a host.
    host::HostPaths paths(tmp.path(), {{'c', tmp.path()}});
    // The text and the parts it must be taken apart into; a side that is not remote leaves
    // destination, path and port empty.
    struct Case {
        const char* text;
        SideKind kind;
        const char* destination;
        const char* path;
        const char* port = "";
    };
    const Case cases[] = {
        {"c:", SideKind::Directory, "", ""},
        {"c:\\data", SideKind::Directory, "", ""},
        {":work:", SideKind::Directory, "", ""},
        {"nas:", SideKind::Remote, "nas", "."},
        {"nas:/srv/backup", SideKind::Remote, "nas", "/srv/backup"},
        {"me@nas.local:photos", SideKind::Remote, "me@nas.local", "photos"},
        {"[::1]:/x", SideKind::Remote, "::1", "/x"},
        {"me@[fe80::1%eth0]:/x", SideKind::Remote, "me@fe80::1%eth0", "/x"},
        {"nas:/mail/me@[work]", SideKind::Remote, "nas", "/mail/me@[work]"},
        {"[::1]:/x@y", SideKind::Remote, "::1", "/x@y"},
        {"nas:backup", SideKind::SnapshotFile, "", ""},  // exists here, so local
        {"./nas:x", SideKind::Directory, "", ""},
        {"/srv/a:b", SideKind::Directory, "", ""},
        {"ssh://nas/srv/backup", SideKind::Remote, "nas", "/srv/backup"},
        {"ssh://me@nas:2222/srv", SideKind::Remote, "me@nas", "/srv", "2222"},
        {"ssh://me@[::1]:22/x", SideKind::Remote, "me@::1", "/x", "22"},
        {"ssh://nas/~/photos", SideKind::Remote, "nas", "~/photos"},
        {"ssh://nas", SideKind::Remote, "nas", "."},
        {"ssh://nas:0/x", SideKind::Directory, "", ""},
        {"ssh://nas:22x/x", SideKind::Directory, "", ""},
        {"ssh://@nas/x", SideKind::Directory, "", ""},
        // Never an option for ssh, in any form.
        {"-oProxyCommand=x:y", SideKind::Directory, "", ""},
        {"-x:y", SideKind::Directory, "", ""},
        {"[-oProxyCommand=touch /tmp/x]:y", SideKind::Directory, "", ""},
        {"me@[-oProxyCommand=x]:y", SideKind::Directory, "", ""},
        {"me@-oProxyCommand=x:y", SideKind::Directory, "", ""},
        {"-l@nas:y", SideKind::Directory, "", ""},
        {"ssh://-oProxyCommand=x/y", SideKind::Directory, "", ""},
        {"ssh://[-oProxyCommand=x]/y", SideKind::Directory, "", ""},
        {"ssh://-l@nas/y", SideKind::Directory, "", ""},
        {"snap.db", SideKind::SnapshotFile, "", ""},
        {"notes.txt", SideKind::Directory, "", ""},
        {"package.json", SideKind::Directory, "", ""},
        {"empty", SideKind::Directory, "", ""},
        {"-", SideKind::StandardInput, "", ""},
    };
    for (const auto& c : cases) {
        Side s = classify_side(c.text, paths);
        EXPECT_EQ(s.kind, c.kind) << c.text;
        EXPECT_EQ(s.destination, c.destination) << c.text;
        EXPECT_EQ(s.remote_path, c.path) << c.text;
        EXPECT_EQ(s.port, c.port) << c.text;
    }
}

// The order of the words decides how ssh reads them: the user's own command first, then the port,
// then "--", which ends the options, and the destination after it.
TEST(SideText, TheDestinationComesAfterDoubleDashAndIsNeverAnOption) {
    host::HostPaths paths(std::filesystem::temp_directory_path());
    auto argv = remote_listing_command({"ssh", "-F", "cfg"},
                                       classify_side("ssh://me@nas:2222/srv", paths), {});
    ASSERT_TRUE(argv);
    // Three words of the command, two for the port, "--" and the destination make seven; what
    // follows is the command for the other machine and is not checked here.
    const std::vector<std::string> head(argv.value().begin(), argv.value().begin() + 7);
    EXPECT_EQ(head, (std::vector<std::string>{"ssh", "-F", "cfg", "-p", "2222", "--", "me@nas"}));
    // A side made by hand, not through classify_side, is refused too.
    Side forged;
    forged.kind = SideKind::Remote;
    forged.text = "[-oProxyCommand=x]:y";
    forged.destination = "-oProxyCommand=x";
    forged.remote_path = "y";
    EXPECT_FALSE(remote_listing_command({"ssh"}, forged, {}));
    // Hides the helper why() for the rest of this test; here the function reports its reason
    // through a plain string.
    std::string why;
    EXPECT_FALSE(remote_directory_reachable(forged, {}, why));
    EXPECT_NE(why.find("cannot begin with -"), std::string::npos) << why;
}

// Lets a real shell take the quoted word apart and print it, so the quoting is judged by the
// shell's own rules and not by an expected text.
TEST(SideText, QuotedWordsReachTheShellUnchanged) {
    const std::string words[] = {"plain",     "two words", "semi;colon", "$(touch /tmp/x)",
                                 "`id`",      "it's",      "\"double\"", "back\\slash",
                                 "new\nline", "*",         "~",          "-n",
                                 ""};
    for (const auto& w : words) {
        // The format '%s' prints the word as it is, with no newline added, so the output can be
        // compared byte for byte, also for the word that holds a newline.
        std::string cmd = "printf '%s' " + shell_quote(w);
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
        EXPECT_EQ(out, w);
    }
}

// The user's ssh command is one string, but it is run as a list of words, so quotes and
// backslashes have to be resolved here without a shell.
TEST(SideText, SshCommandSplitsAsTheShellWould) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    // Blanks at the ends and repeated blanks make no words, while '' makes an empty one that must
    // be kept: without it "-o" would take whatever word came next as its value.
    const Case cases[] = {
        {"ssh", {"ssh"}},
        {"ssh -F /tmp/a\\ b/config", {"ssh", "-F", "/tmp/a b/config"}},
        {"ssh -F '/tmp/a b/config' -p 22", {"ssh", "-F", "/tmp/a b/config", "-p", "22"}},
        {"  ssh   -o \"ProxyJump gate\"  ", {"ssh", "-o", "ProxyJump gate"}},
        {"ssh -o ''", {"ssh", "-o", ""}},
    };
    for (const auto& c : cases) {
        auto w = split_command(c.text);
        ASSERT_TRUE(w) << c.text;
        EXPECT_EQ(w.value(), c.words) << c.text;
    }
    // A quote left open and a command with no word at all are errors, as there would be nothing
    // definite to run.
    EXPECT_FALSE(split_command("ssh 'open"));
    EXPECT_FALSE(split_command("   "));
}

// ssh is given the time limits that keep a dead server from holding a run,
// each unless the user's command sets it; a program in its place gets none.
TEST(SideText, SshGetsTimeLimitsUnlessTheCommandSetsThem) {
    struct Case {
        const char* command;
        std::vector<std::string> words;
    };
    // The limits go right after the program, ahead of the user's words. ssh takes the first value
    // it gets for an option, so a limit set there would win over the user's own; hence it is left
    // out when the user gives one, in any letter case and as "-o Name" or "-oName". The program is
    // known by the last part of its path: "/usr/bin/ssh" gets the limits, "my-ssh-wrapper" does
    // not.
    const Case cases[] = {
        {"ssh", {"ssh", "-o", "ConnectTimeout=10", "-o", "ServerAliveInterval=10"}},
        {"/usr/bin/ssh -F c",
         {"/usr/bin/ssh", "-o", "ConnectTimeout=10", "-o", "ServerAliveInterval=10", "-F", "c"}},
        {"ssh -o connecttimeout=3",
         {"ssh", "-o", "ServerAliveInterval=10", "-o", "connecttimeout=3"}},
        {"ssh -oServerAliveInterval=5 -o ConnectTimeout=2",
         {"ssh", "-oServerAliveInterval=5", "-o", "ConnectTimeout=2"}},
        {"my-ssh-wrapper", {"my-ssh-wrapper"}},
    };
    for (const auto& c : cases) {
        RemoteOptions o;
        o.ssh = c.command;
        auto w = ssh_words(o);
        ASSERT_TRUE(w) << c.command;
        EXPECT_EQ(w.value(), c.words) << c.command;
    }
}

// A snapshot's line holds a moment in nanoseconds and no zone, so Date and Time are made when it
// is read. The same file is read under two zones and must give two different days.
TEST(SnapshotSide, DateAndTimeAreMadeInThisMachinesZone) {
    TempDir tmp;
    write_file(tmp / "s.jsonl",
               "{\"snapshot\":\"dircomp\",\"version\":1,\"path\":\"/d\",\"taken_ns\":1}\n"
               "{\"name\":\"a\",\"size\":1,\"attributes\":\"\",\"mtime_ns\":1700000000999999999}\n"
               "{\"end\":true,\"entries\":1}\n");
    const char* old_tz = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may no longer be good after setenv.
    const std::string saved = old_tz ? old_tz : "";
    // 1700000000 s is 22:13:20 in UTC and nine hours later in Tokyo, past midnight. The .999999999
    // in the file must be dropped: rounding would give :21.
    const std::array<std::array<const char*, 3>, 2> zones = {
        {{"UTC", "2023-11-14", "22:13:20"}, {"Asia/Tokyo", "2023-11-15", "07:13:20"}}};
    host::Env env;
    env.paths = host::HostPaths(tmp.path());
    for (const auto& z : zones) {
        ::setenv("TZ", z[0], 1);
        ::tzset();
        Side side = classify_side((tmp / "s.jsonl").string(), env.paths);
        auto b = build_side_table(env, side, tmp / "files1.db", {}, {}, {});
        ASSERT_TRUE(b) << why(b.status());
        // The table is opened only after commit, which completes the file. The second round builds
        // under the same file name again.
        ASSERT_TRUE(b.value().commit());
        auto t = host::Table::open(tmp / "files1.db");
        auto rows = t.value().rows();
        ASSERT_EQ(rows.value().size(), 1u);
        // Columns 3 and 4 are Date and Time, after Name, Size and Attributes.
        EXPECT_EQ(std::get<std::string>(rows.value()[0][3]), z[1]) << z[0];
        EXPECT_EQ(std::get<std::string>(rows.value()[0][4]), z[2]) << z[0];
    }
    ::setenv("TZ", saved.c_str(), 1);
    ::tzset();
}

// Sets what a snapshot holds against what the comparison needs. A mismatch must be refused with a
// reason the user can act on, since entries missing from the snapshot would otherwise look like
// real differences.
TEST(SnapshotSide, ASnapshotThatCannotStandForTheComparisonIsRefused) {
    SnapshotHeader one_level, tree, excluded, two_excluded, hashed;
    tree.recursive = true;
    excluded.exclude = {"*.tmp"};
    two_excluded.exclude = {"*.tmp", "*.o", "*.tmp"};
    hashed.content = "xxh128";
    SideNeeds plain, recursive, content, tmp_only, other_exclude, both_reordered;
    recursive.recursive = true;
    content.content = true;
    tmp_only.exclude = {"*.tmp"};
    other_exclude.exclude = {"*.bak"};
    both_reordered.exclude = {"*.o", "*.o", "*.tmp"};
    // Holds references to the headers and needs above, so these must live as long as the table of
    // cases.
    struct Case {
        const SnapshotHeader& h;
        const SideNeeds& needs;
        const char* reason;
    };
    // Depth must agree in both directions. The snapshot's exclusions must be among the
    // comparison's, since what was left out cannot be brought back: {*.tmp, *.o} against {*.tmp}
    // fails and names '*.o', the one to add. The reverse is fine, because the extra patterns can
    // still be applied. Hashes are asked for only when content is compared.
    const Case cases[] = {
        {one_level, plain, nullptr},
        {tree, plain, "whole tree"},
        {one_level, recursive, "holds one level"},
        {excluded, plain, "give the comparison --exclude '*.tmp'"},
        {excluded, other_exclude, "give the comparison --exclude '*.tmp'"},
        {two_excluded, tmp_only, "give the comparison --exclude '*.o'"},
        // A set: order and repeats do not count.
        {two_excluded, both_reordered, nullptr},
        // Fewer than the comparison's: filtered as it is read.
        {one_level, other_exclude, nullptr},
        {excluded, both_reordered, nullptr},
        {one_level, content, "no content hashes"},
        {hashed, content, nullptr},
    };
    for (const auto& c : cases) {
        auto s = check_snapshot_fits(c.h, c.needs, "old.db");
        if (!c.reason) {
            EXPECT_TRUE(s) << why(s);
            continue;
        }
        ASSERT_FALSE(s) << c.reason;
        EXPECT_NE(why(s).find(c.reason), std::string::npos) << why(s);
    }
}

// A snapshot taken with fewer exclusions than the comparison's is filtered
// as the walk would have listed it, and brings what it could not read.
TEST(SnapshotSide, ASnapshotIsFilteredByTheComparisonsExclusions) {
    TempDir tmp;
    // The header excludes "*.o", which the comparison below excludes too, or the snapshot would be
    // refused before any filtering. One of its two troubles lies in a directory that the
    // comparison drops, the other in one it keeps.
    std::string text =
        "{\"snapshot\":\"dircomp\",\"version\":3,\"path\":\"/d\",\"taken_ns\":1,"
        "\"recursive\":true,\"exclude\":[\"*.o\"],\"trouble\":["
        "{\"name\":\"build/locked\",\"reason\":\"Permission denied\",\"subtree\":true},"
        "{\"name\":\"src/locked\",\"reason\":\"Permission denied\",\"subtree\":true}]}\n";
    // In byte order, as the reader demands; a name added here has to go in its place.
    const char* names[] = {"a.tmp", "build",     "build/locked", "build/x",    "keep",
                           "src",   "src/b.tmp", "src/build",    "src/locked", "src/main.c"};
    for (const char* n : names) {
        const bool dir = std::string(n) == "build" || std::string(n) == "src" ||
                         std::string(n) == "src/build" || std::string(n).ends_with("locked");
        text += "{\"name\":\"" + std::string(n) + "\",\"size\":0,\"attributes\":\"" +
                (dir ? "d" : "") + "\",\"mtime_ns\":1}\n";
    }
    // The count comes from the array, so the closing object stays right when names are added.
    text += "{\"end\":true,\"entries\":" + std::to_string(std::size(names)) + "}\n";
    write_file(tmp / "s.jsonl", text);
    host::Env env;
    env.paths = host::HostPaths(tmp.path());
    SideNeeds needs;
    needs.recursive = true;
    // "build/" anchors nothing and matches directories only: src/build goes too.
    needs.exclude = {"*.tmp", "build/", "*.o"};
    // Receives what the snapshot brings besides its entries, here the troubles that are left after
    // filtering.
    SideContent got;
    Side side = classify_side((tmp / "s.jsonl").string(), env.paths);
    auto b = build_side_table(env, side, tmp / "files1.db", {}, needs, {}, &got);
    ASSERT_TRUE(b) << why(b.status());
    ASSERT_TRUE(b.value().commit());
    auto rows = host::Table::open(tmp / "files1.db").value().rows();
    std::vector<std::string> kept;
    for (const auto& row : rows.value()) kept.push_back(std::get<std::string>(row[0]));
    // "*.tmp" takes a.tmp and, one level down, src/b.tmp. Dropping "build" takes "build/locked"
    // and "build/x" with it, though neither matches a pattern by itself.
    EXPECT_EQ(kept, (std::vector<std::string>{"keep", "src", "src/locked", "src/main.c"}));
    // The trouble in "build/locked" goes with its directory: what is not compared need not be
    // reported as unread.
    ASSERT_EQ(got.trouble.size(), 1u);
    EXPECT_EQ(got.trouble[0].name, "src/locked");
    EXPECT_TRUE(got.trouble[0].subtree);
}

}  // namespace
}  // namespace dircomp

namespace dircomp {
namespace {

// What a snapshot's entries become in a listing table, field by field, in
// the file and in the records kept in memory alike: an entry that could not
// be examined holds its own number in Size and "?N" in Attributes, Date and
// Time (as a directory's listing has it), so that it agrees with nothing;
// the match fields follow the file list's own.
TEST(SnapshotSide, EachFieldHoldsItsValueInTheFileAndInMemory) {
    TempDir tmp;
    // Three kinds of entry: one with every value, its size 2^40 + 1 so that 32 bits would not hold
    // it; one with nulls throughout, which could not be examined; and one of known size 0 that
    // merely has no time.
    write_file(tmp / "s.jsonl",
               "{\"snapshot\":\"dircomp\",\"version\":1,\"path\":\"/d\",\"taken_ns\":1}\n"
               "{\"name\":\"Caf\\u00e9.TXT\",\"size\":1099511627777,\"attributes\":\"r\","
               "\"mtime_ns\":1700000000999999999}\n"
               "{\"name\":\"gone\",\"size\":null,\"attributes\":null,\"mtime_ns\":null}\n"
               "{\"name\":\"plain\",\"size\":0,\"attributes\":\"\",\"mtime_ns\":null}\n"
               "{\"end\":true,\"entries\":3}\n");
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    host::Env env;
    env.paths = host::HostPaths(tmp.path());
    SideNeeds needs;
    // Each of these two settings adds a column at the end of the table, NameKey and Moment, which
    // the layout check below expects.
    needs.match.name_key = host::NameMatch::NoCase;
    needs.match.moment = true;
    Side side = classify_side((tmp / "s.jsonl").string(), env.paths);
    auto b = build_side_table(env, side, tmp / "files1.db", {}, needs, {});
    ASSERT_TRUE(b) << why(b.status());
    ASSERT_TRUE(b.value().commit());
    ::setenv("TZ", saved.c_str(), 1);
    ::tzset();

    auto t = host::Table::open(tmp / "files1.db");
    ASSERT_TRUE(t);
    std::vector<std::string> names;
    for (const auto& f : t->layout()) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Name", "Size", "Attributes", "Date", "Time",
                                               "NameKey", "Moment"}));
    auto rows = t->rows();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    // A blank gets a text of its own, so that it cannot be confused with a field that holds an
    // empty text.
    auto text = [](const host::Value& v) {
        return host::is_blank(v) ? std::string("(blank)") : host::field_text(v);
    };
    auto record = [&](const host::Row& r) {
        std::vector<std::string> out;
        for (const auto& v : r) out.push_back(text(v));
        return out;
    };
    // The key is the name in lower case, with the accented letter kept. The moment is in whole
    // seconds, its nanoseconds dropped.
    EXPECT_EQ(record((*rows)[0]),
              (std::vector<std::string>{"Caf\xc3\xa9.TXT", "1099511627777", "r", "2023-11-14",
                                        "22:13:20", "caf\xc3\xa9.txt", "1700000000"}));
    const auto gone = record((*rows)[1]);
    ASSERT_EQ(gone.size(), 7u);
    EXPECT_EQ(gone[0], "gone");
    // The number is not fixed by the test, only its form: a Size of -2, say, calls for "?2" in
    // Attributes, Date and Time. No real size is negative.
    EXPECT_EQ(gone[1].front(), '-') << gone[1];
    const std::string own = "?" + gone[1].substr(1);
    EXPECT_EQ(gone[2], own);
    EXPECT_EQ(gone[3], own);
    EXPECT_EQ(gone[4], own);
    EXPECT_EQ(gone[5], "gone");
    EXPECT_EQ(gone[6], "(blank)");
    // Known but empty fields are blank and carry no "?", so this entry can still agree with one on
    // the other side, unlike "gone".
    EXPECT_EQ(record((*rows)[2]), (std::vector<std::string>{"plain", "0", "(blank)", "(blank)",
                                                            "(blank)", "plain", "(blank)"}));

    // The records in memory are those of the file, value for value.
    auto memo = host::written_tables().records(tmp / "files1.db");
    ASSERT_TRUE(memo);
    std::vector<std::vector<std::string>> kept;
    // The callback gets a pointer to one record's values, as many as there are columns. Each kind
    // is turned into the same text that record() makes from the file, so the two can be compared
    // directly.
    memo->for_each([&](const host::MemoValue* v) {
        auto& r = kept.emplace_back();
        for (std::size_t k = 0; k < memo->columns.size(); ++k) {
            switch (v[k].kind) {
                case host::MemoValue::Null:
                    r.push_back("(blank)");
                    break;
                case host::MemoValue::Int:
                    r.push_back(std::to_string(v[k].i));
                    break;
                case host::MemoValue::Real:
                    r.push_back(host::field_text(host::Value(v[k].d)));
                    break;
                case host::MemoValue::Text:
                    r.push_back(std::string(v[k].text()));
                    break;
            }
        }
    });
    ASSERT_EQ(kept.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(kept[i], record((*rows)[i])) << i;
}

}  // namespace
}  // namespace dircomp

namespace dircomp {
namespace {

// Both forms keep each field where the fields' table says: the SQLite form's
// entries table has its columns in its order, and an entry's JSON object its
// members in that order.
TEST(SnapshotFields, BothFormsKeepTheFieldsWhereTheFieldsTableSays) {
    TempDir tmp;
    write_file(tmp / "d" / "a", "x");
    SnapshotContent hashed;
    // With hashes on, the entry's object has its hash member too; otherwise a member named by the
    // fields' table would be missing from the line searched below.
    hashed.hashes = true;
    hashed.use_cache = false;
    auto w = sqlite_snapshot_writer(tmp / "s.db");
    ASSERT_TRUE(w);
    ASSERT_TRUE(take_snapshot(tmp / "d", *w.value(), "dircomp test", {}, hashed));
    std::string columns, later;
    std::vector<std::string> members;
    // Collects what the fields' table says for both forms: the columns that come first, the later
    // ones that follow them all, and the JSON members. A field may have an empty column text or a
    // null member and is then passed over.
    for (const auto& f : host::k_fields) {
        for (const char* c : {f.snapshot_columns, f.snapshot_later}) {
            // This compares pointers, not texts. Should two empty literals share one address,
            // nothing goes wrong, since an empty text is not added to either list.
            std::string& list = c == f.snapshot_columns ? columns : later;
            if (*c) list += (list.empty() ? "" : ", ") + std::string(c);
        }
        if (f.snapshot_member) members.emplace_back(f.snapshot_member);
    }
    auto db = host::sql::Db::open(tmp / "s.db", host::sql::Db::Mode::ReadOnly);
    ASSERT_TRUE(db);
    // SQLite keeps the text of the CREATE TABLE statement, so the comparison below is exact down
    // to blanks and commas, and a change in how the writer spells it shows here.
    auto q = db->prepare("SELECT sql FROM sqlite_schema WHERE name = 'entries'");
    ASSERT_TRUE(q);
    ASSERT_TRUE(q->step().value());
    EXPECT_EQ(q->column_text(0),
              "CREATE TABLE entries (" + columns + ", " + later + ") WITHOUT ROWID");

    std::FILE* out = std::fopen((tmp / "s.jsonl").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    auto j = json_lines_snapshot_writer(out);
    ASSERT_TRUE(take_snapshot(tmp / "d", *j, "dircomp test", {}, hashed));
    std::fclose(out);
    const std::string text = read_file(tmp / "s.jsonl");
    // The first "{" after a newline begins the second line, the entry; the header on the first
    // line is skipped, as its members must not be found in its place.
    const std::string entry = text.substr(text.find("\n{") + 1);
    std::size_t at = 0;
    for (const auto& m : members) {
        // Each search begins where the last member was found, so a member that stands before its
        // predecessor is not found and fails the test. That is how the order is checked, and not
        // just the presence.
        at = entry.find("\"" + m + "\":", at);
        ASSERT_NE(at, std::string::npos) << m << " in " << entry;
    }
}

}  // namespace
}  // namespace dircomp
