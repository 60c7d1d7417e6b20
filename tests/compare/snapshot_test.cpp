// Snapshots in both forms, damaged and newer ones, and how side texts read.
#include "host/data/snapshot.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "compare/side.h"
#include "host/data/content_hash.h"
#include "host/data/field_text.h"
#include "host/data/sqlite_db.h"
#include "temp_dir.h"

namespace dircomp {
namespace {

using namespace host;

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// What one reading delivered. The entries that arrived before a failure stay in the list, so
// status has to be looked at before they are taken as complete.
struct Read {
    SnapshotHeader header;
    std::vector<SnapshotEntry> entries;
    host::Status status;
};

// Both callbacks hold a reference to r, so the Read must outlive the sink. They return a good
// status each time, which leaves any failure seen by a test to the reader itself.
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

// The second argument is the name used in messages. Passing the bare file name lets the tests look
// for it in the text of a refusal.
Read read_file_snapshot(const std::filesystem::path& f) {
    Read r;
    SnapshotSink sink = collect(r);
    r.status = read_snapshot_file(f, f.filename().string(), sink);
    return r;
}

// Asks for the error only when there is one, so it can be streamed into any message, whatever the
// status.
std::string why(const host::Status& s) { return s ? std::string("ok") : s.error().text(); }

// A directory of every kind of entry a listing tells apart, with times that
// have nanoseconds.
class SnapshotForms : public ::testing::Test {
  protected:
    // Makes eight entries. The byte 0xff is not valid UTF-8 and the line end sits inside a name,
    // which a form with one JSON object to a line can only hold if names are encoded. "dangling"
    // points at a target that is never made.
    void SetUp() override {
        dir = tmp / "dir";
        write_file(dir / "plain", "12345");
        write_file(dir / ".hidden", "x");
        write_file(dir / "read-only", "ro");
        ::chmod((dir / "read-only").c_str(), 0444);
        std::filesystem::create_directory(dir / "sub");
        std::filesystem::create_symlink("plain", dir / "link");
        std::filesystem::create_symlink("nowhere", dir / "dangling");
        write_file(dir / "bad\xff name", "b");
        write_file(dir / "new\nline", "n");
        // UTIME_OMIT leaves the access time alone. The modification time becomes 1700000000 s and
        // 123456789 ns, which a reader must return as 1700000000123456789; a form that kept whole
        // seconds would lose the tail.
        struct timespec ts[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
        ::utimensat(AT_FDCWD, (dir / "plain").c_str(), ts, 0);
    }

    // Uses EXPECT_TRUE because ASSERT_TRUE cannot stand in a function that returns a value. The
    // JSON stream is closed before the file is read again, as buffered lines might otherwise not
    // have reached it.
    Read take_and_read(bool sqlite, const SnapshotContent& content = {}) {
        auto file = tmp / (sqlite ? "snap.db" : "snap.jsonl");
        if (sqlite) {
            auto w = sqlite_snapshot_writer(file);
            EXPECT_TRUE(w) << why(w.status());
            EXPECT_TRUE(take_snapshot(dir, *w.value(), "dircomp test", {}, content));
        } else {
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

TEST_F(SnapshotForms, BothFormsHoldTheSameEntriesExactly) {
    Read sq = take_and_read(true);
    Read js = take_and_read(false);
    ASSERT_TRUE(sq.status) << why(sq.status);
    ASSERT_TRUE(js.status) << why(js.status);
    // The same checks run over both results, so any difference between the two forms shows as a
    // failure of one of them.
    for (const Read* r : {&sq, &js}) {
        EXPECT_EQ(r->header.path, dir.string());
        EXPECT_EQ(r->header.version, k_snapshot_version_plain) << "readable by older readers";
        EXPECT_TRUE(r->header.content.empty());
        EXPECT_FALSE(r->header.recursive);
        // The LL suffix makes the product 64 bits wide. 1700000000 times 1000000000 is 1.7e18, far
        // beyond a 32-bit int but within the signed 64-bit range of about 9.2e18.
        EXPECT_GT(r->header.taken_ns, 1700000000LL * 1000000000);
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
        EXPECT_EQ(attrs[".hidden"], "h");
        EXPECT_EQ(attrs["link"], "l");
        // A link whose target does not exist carries an "s" in front of the "l" that a working
        // link has.
        EXPECT_EQ(attrs["dangling"], "sl");
        // Position 5, counted from zero, is "plain" in the order checked above, so this line
        // relies on that order.
        const auto& plain = r->entries[5];
        EXPECT_EQ(plain.size, 5u);
        EXPECT_TRUE(plain.timed);
        EXPECT_EQ(plain.mtime_ns, 1700000000123456789LL);
    }
}

TEST_F(SnapshotForms, TheFormIsToldByContentNotByName) {
    take_and_read(true);
    take_and_read(false);
    // Each copy gets the extension of the other form. A reader that trusted the name would take
    // SQLite pages for JSON lines and fail.
    std::filesystem::copy_file(tmp / "snap.db", tmp / "looks.jsonl");
    std::filesystem::copy_file(tmp / "snap.jsonl", tmp / "looks.db");
    EXPECT_EQ(read_file_snapshot(tmp / "looks.jsonl").entries.size(), 8u);
    EXPECT_EQ(read_file_snapshot(tmp / "looks.db").entries.size(), 8u);
    EXPECT_TRUE(looks_like_snapshot(tmp / "looks.jsonl"));
    EXPECT_FALSE(looks_like_snapshot(dir / "plain"));
}

TEST_F(SnapshotForms, StandardInputTakesEitherForm) {
    take_and_read(true);
    take_and_read(false);
    for (const char* f : {"snap.db", "snap.jsonl"}) {
        std::FILE* in = std::fopen((tmp / f).c_str(), "rb");
        Read r;
        SnapshotSink sink = collect(r);
        // A stream cannot be opened as a SQLite file, so a copy is spooled into the directory
        // given here. Passing the test's own directory makes it possible to check below that
        // nothing is left in it.
        r.status = read_snapshot_stream(in, "standard input", tmp.path(), sink);
        std::fclose(in);
        EXPECT_TRUE(r.status) << f << ": " << why(r.status);
        EXPECT_EQ(r.entries.size(), 8u) << f;
    }
    // The spooled copy does not stay behind.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().filename().string().find("stdin"), std::string::npos);
}

TEST_F(SnapshotForms, ContentHashesAreTheContentFieldsTextsInBothForms) {
    SnapshotContent content;
    content.hashes = true;
    // Without the cache the hashes must come from the files just made, not from a record of an
    // earlier run.
    content.use_cache = false;
    for (bool sqlite : {true, false}) {
        SCOPED_TRACE(sqlite ? "SQLite" : "JSON Lines");
        Read r = take_and_read(sqlite, content);
        ASSERT_TRUE(r.status) << why(r.status);
        // Hashes raise the version from the plain one to 2, so a reader that knows only plain
        // snapshots can tell that this one holds more.
        EXPECT_EQ(r.header.version, 2);
        EXPECT_EQ(r.header.content, "xxh128");
        std::map<std::string, std::string> hash;
        for (const auto& e : r.entries) hash[e.name] = e.hash;
        EXPECT_EQ(hash["plain"], hash_hex(hash_bytes("12345", 5)));
        // A link is hashed by the text of its target, the five characters "plain", and not by the
        // 12345 stored in the file it leads to. The "link " in front keeps it apart from a regular
        // file that happens to contain the same five characters.
        EXPECT_EQ(hash["link"], "link " + hash_hex(hash_bytes("plain", 5)));
        EXPECT_EQ(hash["sub"], "directory");
        EXPECT_EQ(hash["bad\xff name"], hash_hex(hash_bytes("b", 1)));
        if (sqlite) {
            // The SQLite form also keeps its version in the database's own user_version. The query
            // has to be stepped once before a column can be read from its row.
            auto db = host::sql::Db::open(tmp / "snap.db", host::sql::Db::Mode::ReadOnly);
            auto q = db.value().prepare("PRAGMA user_version");
            ASSERT_TRUE(q.value().step().value());
            EXPECT_EQ(q.value().column_int(0), 2);
        }
    }
}

TEST_F(SnapshotForms, DamagedOrNewerSqliteSnapshotsAreRefused) {
    take_and_read(true);
    // The sound bytes are kept in memory so that each case can begin from the same complete
    // snapshot.
    const std::string whole = read_file(tmp / "snap.db");
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"cut in half",
         [&](const std::filesystem::path& f) { write_file(f, whole.substr(0, whole.size() / 2)); },
         "damaged"},
        {"an entry removed",
         [](const std::filesystem::path& f) {
             // Deleting through SQL leaves a database that is sound to SQLite. Only the entry
             // count kept in the header can show that something is missing.
             auto db = host::sql::Db::open(f, host::sql::Db::Mode::ReadWrite);
             ASSERT_TRUE(db.value().exec("DELETE FROM entries WHERE Name = 'plain'"));
         },
         "entries where its header says"},
        {"a newer version",
         [](const std::filesystem::path& f) {
             auto db = host::sql::Db::open(f, host::sql::Db::Mode::ReadWrite);
             // 3 is the first number above the content version 2. The replacement relies on the
             // header containing "version":1 exactly, as a snapshot without hashes does; if it
             // changed nothing, the snapshot would be read and the case would fail.
             ASSERT_TRUE(db.value().exec(
                 "UPDATE snapshot SET value = replace(value, '\"version\":1', '\"version\":3')"
                 " WHERE key = 'header'"));
         },
         "format version 3, newer"},
        {"no header",
         [](const std::filesystem::path& f) {
             auto db = host::sql::Db::open(f, host::sql::Db::Mode::ReadWrite);
             ASSERT_TRUE(db.value().exec("DROP TABLE snapshot"));
         },
         "no snapshot header"},
    };
    for (const auto& c : cases) {
        auto f = tmp / "spoilt.db";
        // Overwrites what the previous case left, so the damage does not add up from case to case.
        write_file(f, whole);
        c.spoil(f);
        Read r = read_file_snapshot(f);
        ASSERT_FALSE(r.status) << c.name;
        // The reason is searched for as a part of the message, so the wording around it may
        // change. The file name is looked for separately, since a user needs to know which
        // snapshot was refused.
        EXPECT_NE(why(r.status).find(c.reason), std::string::npos)
            << c.name << ": " << why(r.status);
        EXPECT_NE(why(r.status).find("spoilt.db"), std::string::npos) << c.name;
    }
}

TEST(JsonLinesSnapshot, DamagedCutOrNewerStreamsAreRefused) {
    const std::string head =
        "{\"snapshot\":\"dircomp\",\"version\":1,\"path\":\"/d\",\"taken_ns\":1}\n";
    const std::string a = "{\"name\":\"a\",\"size\":1,\"attributes\":\"\",\"mtime_ns\":5}\n";
    const std::string b = "{\"name\":\"b\",\"size\":2,\"attributes\":\"r\",\"mtime_ns\":6}\n";
    struct Case {
        const char* name;
        std::string text;
        // The null pointer marks a stream that must be accepted; any other value is a piece of the
        // expected refusal.
        const char* reason;  // nullptr: read whole
    };
    // The closing line is what proves a stream complete, and it counts even without its line end.
    // An entry cut in the middle is not counted, so that case reports 1 and not 2. Names must rise
    // strictly, which is why the same name twice is refused like a wrong order.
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
    };
    for (const auto& c : cases) {
        // Fed a byte at a time, as a slow pipe may deliver it.
        Read r;
        SnapshotSink sink = collect(r);
        JsonLinesReader reader("remote:/d", sink);
        host::Status s;
        // The loop stops at the first bad status, so a refused stream is not fed any further.
        for (size_t i = 0; i < c.text.size() && s; ++i) s = reader.feed(c.text.substr(i, 1));
        // Only finish can notice a missing closing line, because until then more bytes might
        // follow. It is called only when all the feeding went well, so that an earlier error is
        // not replaced.
        if (s) s = reader.finish();
        if (!c.reason) {
            EXPECT_TRUE(s) << c.name << ": " << why(s);
            continue;
        }
        ASSERT_FALSE(s) << c.name;
        // The text given to the reader, "remote:/d", must appear in each refusal beside the
        // reason, because a stream has no file name to show.
        EXPECT_NE(why(s).find(c.reason), std::string::npos) << c.name << ": " << why(s);
        EXPECT_NE(why(s).find("remote:/d"), std::string::npos) << c.name;
    }
}

TEST(JsonLinesSnapshot, NamesSurviveTheJsonEncoding) {
    // Covers invalid bytes, a tab, quotes and backslashes, two-byte and four-byte UTF-8, and
    // control characters. Each name has to come back byte for byte.
    const std::string names[] = {"plain",
                                 "bad\xff\xfe",
                                 "tab\there",
                                 "quote\"back\\slash",
                                 "\xc3\xa9t\xc3\xa9",
                                 "emoji \xf0\x9f\x98\x80",
                                 "ctl\x01\x7f"};
    for (const auto& n : names) {
        // The entry gives only a name and a size, so the test also relies on attributes and time
        // being optional. Header, entry and closing line are handed over in one feed, where the
        // test above goes byte by byte.
        std::string text =
            "{\"snapshot\":\"dircomp\",\"version\":1,\"path\":\"/\",\"taken_ns\":0}\n"
            "{\"name\":" +
            host::json_string(n) + ",\"size\":1}\n{\"end\":true,\"entries\":1}\n";
        Read r;
        SnapshotSink sink = collect(r);
        JsonLinesReader reader("s", sink);
        host::Status s = reader.feed(text);
        if (s) s = reader.finish();
        ASSERT_TRUE(s) << why(s);
        ASSERT_EQ(r.entries.size(), 1u);
        EXPECT_EQ(r.entries[0].name, n);
        // The byte 0xff occurs nowhere in valid UTF-8, so finding it would mean that a raw name
        // had slipped into the stream.
        EXPECT_EQ(text.find('\xff'), std::string::npos);  // the stream itself is UTF-8
    }
}

TEST(SideText, ReadsAsDriveHostSnapshotOrDirectory) {
    TempDir tmp;
    // Both files must exist before any text is classified: "nas:backup" would otherwise read as a
    // path on a host, as "nas:/srv/backup" does.
    write_file(tmp / "nas:backup", "");  // a local file whose name has a colon
    write_file(tmp / "snap.db", "");
    host::HostPaths paths(tmp.path(), {{'c', tmp.path()}});
    struct Case {
        const char* text;
        SideKind kind;
        const char* destination;
        const char* path;
        // The empty default lets the rows without a port leave this member out.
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
        {"-", SideKind::StandardInput, "", ""},
    };
    // Sides that are not remote must leave destination, path and port empty, so these three are
    // compared for every kind.
    for (const auto& c : cases) {
        Side s = classify_side(c.text, paths);
        EXPECT_EQ(s.kind, c.kind) << c.text;
        EXPECT_EQ(s.destination, c.destination) << c.text;
        EXPECT_EQ(s.remote_path, c.path) << c.text;
        EXPECT_EQ(s.port, c.port) << c.text;
    }
}

TEST(SideText, TheDestinationComesAfterDoubleDashAndIsNeverAnOption) {
    host::HostPaths paths(std::filesystem::temp_directory_path());
    // The given ssh words come first, then the port as an option, then "--" and the destination.
    // After "--" ssh takes no further options, so the order of these words matters.
    auto argv = remote_listing_command({"ssh", "-F", "cfg"},
                                       classify_side("ssh://me@nas:2222/srv", paths), {});
    ASSERT_TRUE(argv);
    // The first seven words run from "ssh" to the destination. What follows is the command for the
    // other machine, which this test does not compare.
    const std::vector<std::string> head(argv.value().begin(), argv.value().begin() + 7);
    EXPECT_EQ(head, (std::vector<std::string>{"ssh", "-F", "cfg", "-p", "2222", "--", "me@nas"}));
    // A side made by hand, not through classify_side, is refused too.
    Side forged;
    // The members are filled directly because classify_side would turn this text into a local
    // directory. The command builder and the reachability check must therefore each look at the
    // destination themselves.
    forged.kind = SideKind::Remote;
    forged.text = "[-oProxyCommand=x]:y";
    forged.destination = "-oProxyCommand=x";
    forged.remote_path = "y";
    EXPECT_FALSE(remote_listing_command({"ssh"}, forged, {}));
    // This local string hides the function why() for the rest of the test.
    std::string why;
    EXPECT_FALSE(remote_directory_reachable(forged, {}, why));
    EXPECT_NE(why.find("cannot begin with -"), std::string::npos) << why;
}

TEST(SideText, QuotedWordsReachTheShellUnchanged) {
    // Each word holds something a shell would act on if it were left bare: a space, a separator, a
    // substitution, quotes, a backslash, a line end, a pattern or the home sign.
    const std::string words[] = {"plain",     "two words", "semi;colon", "$(touch /tmp/x)",
                                 "`id`",      "it's",      "\"double\"", "back\\slash",
                                 "new\nline", "*",         "~",          "-n",
                                 ""};
    for (const auto& w : words) {
        // The format '%s' prints its argument without a line end and without reading escapes in
        // it, so the output equals the word exactly when the quoting kept it whole. popen hands
        // the line to a real shell, which does the unquoting.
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

TEST(SideText, SshCommandSplitsAsTheShellWould) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    // An escaped space stays within its word, quotes join words and then vanish, outer spaces add
    // nothing, and a pair of quotes with nothing between them still makes an empty word.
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
    // An open quote has no sure end and a line of spaces names no program, so both are refused
    // rather than returned as a guess or an empty list.
    EXPECT_FALSE(split_command("ssh 'open"));
    EXPECT_FALSE(split_command("   "));
}

TEST(SnapshotSide, DateAndTimeAreMadeInThisMachinesZone) {
    TempDir tmp;
    // The time is one nanosecond short of the next second. The expected 22:13:20 shows that the
    // fraction is cut off; rounding would give 22:13:21.
    write_file(tmp / "s.jsonl",
               "{\"snapshot\":\"dircomp\",\"version\":1,\"path\":\"/d\",\"taken_ns\":1}\n"
               "{\"name\":\"a\",\"size\":1,\"attributes\":\"\",\"mtime_ns\":1700000000999999999}\n"
               "{\"end\":true,\"entries\":1}\n");
    const char* old_tz = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may no longer hold the old text after
    // setenv.
    const std::string saved = old_tz ? old_tz : "";
    // The zone, then the date and time expected in it. Tokyo is nine hours ahead, so 22:13:20 on
    // the 14th becomes 07:13:20 on the 15th, and the date column has to change together with the
    // time.
    const std::array<std::array<const char*, 3>, 2> zones = {
        {{"UTC", "2023-11-14", "22:13:20"}, {"Asia/Tokyo", "2023-11-15", "07:13:20"}}};
    host::Env env;
    env.paths = host::HostPaths(tmp.path());
    for (const auto& z : zones) {
        ::setenv("TZ", z[0], 1);
        ::tzset();
        Side side = classify_side((tmp / "s.jsonl").string(), env.paths);
        // The zone must be set before this call, since the date and time texts are made while the
        // table is built. The table is opened only after commit, and the second zone writes to the
        // same name again.
        auto b = build_side_table(env, side, tmp / "files1.db", {}, {}, {});
        ASSERT_TRUE(b) << why(b.status());
        ASSERT_TRUE(b.value().commit());
        auto t = host::Table::open(tmp / "files1.db");
        auto rows = t.value().rows();
        ASSERT_EQ(rows.value().size(), 1u);
        // Columns 3 and 4 are Date and Time, counted from zero.
        EXPECT_EQ(std::get<std::string>(rows.value()[0][3]), z[1]) << z[0];
        EXPECT_EQ(std::get<std::string>(rows.value()[0][4]), z[2]) << z[0];
    }
    ::setenv("TZ", saved.c_str(), 1);
    ::tzset();
}

TEST(SnapshotSide, ASnapshotThatCannotStandForTheComparisonIsRefused) {
    // Each header and each need departs from the default in one point only, so a refusal can be
    // traced to that point.
    SnapshotHeader one_level, tree, excluded, hashed;
    tree.recursive = true;
    excluded.exclude = {"*.tmp"};
    hashed.content = "xxh128";
    SideNeeds plain, recursive, content, other_exclude;
    recursive.recursive = true;
    content.content = true;
    other_exclude.exclude = {"*.bak"};
    // The members are references, so the headers and needs above must live as long as the table of
    // cases.
    struct Case {
        const SnapshotHeader& h;
        const SideNeeds& needs;
        const char* reason;
    };
    // A tree and a single level do not stand in for each other in either direction, and exclusions
    // must agree on both sides. Hashes are demanded only when contents are compared, which is why
    // the plain pair passes without them.
    const Case cases[] = {
        {one_level, plain, nullptr},
        {tree, plain, "whole tree"},
        {one_level, recursive, "holds one level"},
        {excluded, plain, "taken with exclusions"},
        {one_level, other_exclude, "other exclusions"},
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

}  // namespace
}  // namespace dircomp
