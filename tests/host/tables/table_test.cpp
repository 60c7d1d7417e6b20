// Table files: layout, text kept as text, atomic replacement, changes in place,
// and files that are not tables.
#include "host/tables/table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "host/tables/table_memo.h"
#include "host/tables/table_writes.h"
#include "temp_dir.h"

using namespace host;
using testing_support::TempDir;

namespace {
// Fills the five fields of file_list_layout() in order. The third stays blank and the date and
// time are fixed, so rows differ only in the name and size a test gives.
Row file_row(std::string name, double size) {
    return {name, size, std::monostate{}, std::string("2024-01-02"), std::string("03:04:05")};
}
// Reads every record and keeps its first field, in the order the table gives them. std::get throws
// when that field is blank or not text, so this suits only tables whose first field is filled in.
std::vector<std::string> names(Table& t) {
    std::vector<std::string> out;
    for (auto& r : t.rows().value()) out.push_back(std::get<std::string>(r[0]));
    return out;
}
// Lets a test pass the table straight from Table::open(...).value(). Inside, t has a name and is
// therefore an lvalue, so the call goes to the overload above and not back to this one.
std::vector<std::string> names(Table&& t) { return names(t); }
}  // namespace

TEST(Table, WritesAndReadsBackTheLayoutAndRows) {
    TempDir d;
    ASSERT_TRUE(write_table(d / "T.DB", file_list_layout(), {file_row("b", 1), file_row("a", 2)}));
    auto t = Table::open(d / "T.DB");
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->layout(), file_list_layout());
    EXPECT_EQ(names(*t), (std::vector<std::string>{"b", "a"}));  // table order: as written
    auto rows = t->rows().value();
    EXPECT_EQ(std::get<double>(rows[1][1]), 2.0);
    // The std::monostate that file_row put in the third field comes back as a blank, not as an
    // empty text or a zero.
    EXPECT_TRUE(is_blank(rows[0][2]));
    EXPECT_EQ(t->count().value(), 2);
}

// Each of these names would lose something if it passed through a number: "0012" its zeros, "1e5"
// its spelling, "  7 " its spaces.
TEST(Table, TextThatLooksLikeANumberStaysText) {
    TempDir d;
    ASSERT_TRUE(write_table(d / "T.DB", file_list_layout(),
                            {file_row("0012", 1), file_row("1e5", 2), file_row("  7 ", 3)}));
    auto t = Table::open(d / "T.DB");
    EXPECT_EQ(names(*t), (std::vector<std::string>{"0012", "1e5", "  7 "}));
    // Any SQLite reader sees text too.
    sqlite3* db = nullptr;
    sqlite3_open((d / "T.DB").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    // The table inside is named after the file, without its extension, so plain SQL can find it as
    // T. typeof gives the storage class of each value, which would be integer or real had the
    // column turned the text into a number.
    sqlite3_prepare_v2(db, "SELECT typeof(Name) FROM T", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "text");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Covers both ends of a builder's life: dropped without commit(), and carried through by
// write_table.
TEST(Table, ReplacingLeavesTheOldTableUntilCommit) {
    TempDir d;
    ASSERT_TRUE(write_table(d / "T.DB", file_list_layout(), {file_row("old", 1)}));
    {
        auto b = TableBuilder::create(d / "T.DB", file_list_layout());
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->add(file_row("new", 1)));
        // Opened while the builder is still alive and already holds a record: a reader must go on
        // seeing the old table until commit().
        auto t = Table::open(d / "T.DB");
        EXPECT_EQ(names(*t), std::vector<std::string>{"old"});
        // Dropped without commit: the old table stays and no temporary file is left.
    }
    auto t = Table::open(d / "T.DB");
    EXPECT_EQ(names(*t), std::vector<std::string>{"old"});
    // Counts the directory's entries. T.DB alone makes 1; a temporary file left by the dropped
    // builder would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 1);
    ASSERT_TRUE(write_table(d / "T.DB", file_list_layout(), {file_row("new", 1)}));
    EXPECT_EQ(names(Table::open(d / "T.DB").value()), std::vector<std::string>{"new"});
}

TEST(Table, AppendUpdateDelete) {
    TempDir d;
    ASSERT_TRUE(write_table(d / "D.DB", dircomp_layout(), {{std::monostate{}, std::monostate{}}}));
    // The second argument asks for a table that can be changed; the tests that only read leave it
    // out.
    auto t = Table::open(d / "D.DB", true);
    ASSERT_TRUE(t);
    // Records are addressed by position from 0, so this fills the blank record the table was
    // written with.
    ASSERT_TRUE(t->update_row(0, {std::string("/a"), std::string("/b")}));
    ASSERT_TRUE(t->append({{std::string("/c"), std::monostate{}}}));
    auto rows = t->rows().value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::get<std::string>(rows[0][1]), "/b");
    // Positions close up after a deletion: "/c" was record 1 and is record 0 once "/a" is gone.
    ASSERT_TRUE(t->delete_row(0));
    EXPECT_EQ(std::get<std::string>(t->rows().value()[0][0]), "/c");
    // One record is left, so position 5 is past the end. That has to be reported as a failure, not
    // pass as an update that touched nothing.
    EXPECT_FALSE(t->update_row(5, {std::monostate{}, std::monostate{}}));
    ASSERT_TRUE(t->delete_all());
    EXPECT_EQ(t->count().value(), 0);
}

// The arguments of rows() are the first position and the number of records. Names run from n100 to
// n149, so rows(10, 5) begins at n110 and ends at n114.
TEST(Table, RowsReadsAWindow) {
    TempDir d;
    std::vector<Row> rows;
    for (int i = 0; i < 50; ++i) rows.push_back(file_row("n" + std::to_string(100 + i), i));
    ASSERT_TRUE(write_table(d / "T.DB", file_list_layout(), rows));
    auto t = Table::open(d / "T.DB");
    auto w = t->rows(10, 5).value();
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(std::get<std::string>(w[0][0]), "n110");
}

TEST(Table, FilesThatAreNotTablesAreRefusedByName) {
    TempDir d;
    testing_support::write_file(d / "junk.db", "this is not a database, just some words in a file");
    auto t = Table::open(d / "junk.db");
    ASSERT_FALSE(t);
    EXPECT_NE(t.error().text().find((d / "junk.db").string()), std::string::npos);
    EXPECT_NE(t.error().text().find("not a table"), std::string::npos);
    // A refused file must keep its bytes: opening it may not turn it into a database.
    EXPECT_EQ(testing_support::read_file(d / "junk.db"),
              "this is not a database, just some words in a file");

    // A valid SQLite file can be refused too. A table file holds exactly one table, and the error
    // says how many were found.
    sqlite3* db = nullptr;
    sqlite3_open((d / "two.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE a(x); CREATE TABLE b(y);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    auto two = Table::open(d / "two.db");
    ASSERT_FALSE(two);
    EXPECT_NE(two.error().text().find("holds 2 tables"), std::string::npos);

    EXPECT_FALSE(Table::open(d / "missing.db"));
}

// With a key, the order of writing no longer counts: b, B, a come back as B, a, b, since the bytes
// are 0x42, 0x61 and 0x62. "b" and "B" are different keys, so names that differ only in case can
// stand side by side.
TEST(Table, KeyedTableIsStoredInKeyOrder) {
    TempDir d;
    ASSERT_TRUE(write_table(d / "K.DB", file_list_layout(),
                            {file_row("b", 1), file_row("B", 2), file_row("a", 3)}, "Name"));
    auto t = Table::open(d / "K.DB");
    EXPECT_EQ(t->key(), "Name");
    EXPECT_EQ(names(*t), (std::vector<std::string>{"B", "a", "b"}));  // byte order
    // A duplicate key is refused, and the old table stays.
    EXPECT_FALSE(
        write_table(d / "K.DB", file_list_layout(), {file_row("x", 1), file_row("x", 2)}, "Name"));
    // Three names are the first table's; the refused one had two records.
    EXPECT_EQ(names(Table::open(d / "K.DB").value()).size(), 3u);
}

TEST(Table, ManyRowsKeepTheirOrderAndALateDuplicateFailsTheWhole) {
    TempDir d;
    std::vector<Row> rows;
    // Each name and size is different, so a record lost, repeated or moved shows up in the
    // comparison by position below.
    for (int i = 0; i < 1000; ++i) rows.push_back(file_row("n" + std::to_string(100000 + i), i));
    ASSERT_TRUE(write_table(d / "T.DB", file_list_layout(), rows));
    auto back = Table::open(d / "T.DB")->rows().value();
    ASSERT_EQ(back.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(back[static_cast<size_t>(i)], rows[static_cast<size_t>(i)]);
    // A duplicate key among many rows (written in batches) fails, and the old table stays.
    rows[70] = rows[3];
    // The single "old" record shows which table is in place after the failure. The key n100003
    // turns up first at position 3 and again at position 70, after seventy good records, and none
    // of those may remain.
    ASSERT_TRUE(write_table(d / "K.DB", file_list_layout(), {file_row("old", 1)}, "Name"));
    EXPECT_FALSE(write_table(d / "K.DB", file_list_layout(), rows, "Name"));
    EXPECT_EQ(names(Table::open(d / "K.DB").value()), std::vector<std::string>{"old"});
}

// Writing an empty table over a file that already holds it (the same
// comparison run again) leaves the file as it is; anything else about the
// file has it replaced as usual.
TEST(Table, AnEmptyTableAlreadyInPlaceIsLeftAsItIs) {
    const Layout& files = file_list_layout();
    const std::optional<std::string> key = std::string("Name");
    // What the file is like before the empty table is written to it. Only Same and Emptied leave
    // nothing to change; every other state must end in a new file.
    enum Before {
        Same,
        Emptied,
        OtherKey,
        OneRecord,
        OtherName,
        SecondName,
        Journal,
        PendingInRun
    };
    const struct {
        Before before;
        bool left;
    } cases[] = {{Same, true},       {Emptied, true},     {OtherKey, false}, {OneRecord, false},
                 {OtherName, false}, {SecondName, false}, {Journal, false},  {PendingInRun, false}};
    // Each state is tried with a plain write and with one made while a batch is open, and the
    // outcome must be the same.
    for (const bool in_batch : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "case " << c.before << ", batch " << in_batch);
            TempDir d;
            const auto file = d / "files1.db";
            // OtherKey means no key at all here, while the table written later is keyed by Name.
            ASSERT_TRUE(write_table(file, files, {}, c.before == OtherKey ? std::nullopt : key));
            if (c.before == OneRecord) {
                ASSERT_TRUE(write_table(file, files, {file_row("a", 1)}, key));
            }
            if (c.before == Emptied) {  // changed and changed back: the same table
                auto t = Table::open(file, true);
                ASSERT_TRUE(t);
                ASSERT_TRUE(t->append({file_row("a", 1)}));
                ASSERT_TRUE(t->delete_all());
            }
            if (c.before == OtherName) {  // the table inside is files2
                // Renaming the file does not rename the table in it, so files1.db now holds a
                // table called files2. Fields, key and count all match; only the inner name tells
                // that it must be replaced.
                ASSERT_TRUE(write_table(d / "files2.db", files, {}, key));
                std::filesystem::rename(d / "files2.db", file);
            }
            // The file now has two names. A replacement gives files1.db a new inode and leaves
            // other.db with the old one.
            if (c.before == SecondName) std::filesystem::create_hard_link(file, d / "other.db");
            if (c.before == Journal) testing_support::write_file(d / "files1.db-journal", "");
            // Held open, the file keeps its inode number to itself.
            const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            struct stat was {};
            ASSERT_EQ(::fstat(held, &was), 0);
            // No record is added to this collector, so finish(key) gives the empty table that each
            // case writes.
            MemoCollector none(files);
            {
                // The batch is not passed to writes::write; it only has to be alive during the
                // call. PendingInRun needs one in both rounds, since its first write has to be in
                // the same batch as the second.
                std::optional<writes::Batch> batch;
                if (in_batch || c.before == PendingInRun) batch.emplace();
                if (c.before == PendingInRun) {
                    MemoCollector one(files);
                    ASSERT_TRUE(one.add_row(file_row("a", 1)));
                    // The file was written empty and with the right key, but a record for it is
                    // now part of the batch. The empty table written next must win, so the count
                    // below is 0, and the file may not be taken as already in place.
                    ASSERT_TRUE(writes::write(file, one.finish(key)));
                }
                ASSERT_TRUE(writes::write(file, none.finish(key)));
                if (batch) {
                    ASSERT_TRUE(batch->finish());
                }
            }
            struct stat now {};
            ASSERT_EQ(::stat(file.c_str(), &now), 0);
            ::close(held);
            // The inode number tells the two outcomes apart: the same number means the file was
            // left, another means a new file took its place.
            EXPECT_EQ(now.st_ino == was.st_ino, c.left);
            // A journal left beside a table keeps it from being recalled.
            EXPECT_EQ(memo::recall(file) != nullptr, c.before != Journal);
            auto t = Table::open(file);
            ASSERT_TRUE(t);
            // Whichever way it went, the result is the same table: keyed by Name, empty, and named
            // files1 inside.
            EXPECT_EQ(t->key(), key);
            EXPECT_EQ(t->count().value(), 0);
            EXPECT_EQ(t->sql_name(), "files1");
        }
    }
}

// Whether a listing may replace a file: a table of its fields (or more) or a
// damaged table file yes; a table of other fields, or a user's own file, no.
TEST(Table, OnlyATableOfTheListingsFieldsOrADamagedOneIsReplaceable) {
    TempDir d;
    const Layout& files = file_list_layout();
    Layout with_content = files;
    // One field more than a plain listing has, to try the check in both directions.
    with_content.push_back(Field{"Content", FieldType::Alpha, 32});
    ASSERT_TRUE(write_table(d / "keyed.db", files, {file_row("a", 1)}, std::string("Name")));
    Row content_row = file_row("a", 1);
    content_row.push_back(std::string("0123"));
    ASSERT_TRUE(write_table(d / "content.db", with_content, {content_row}));
    ASSERT_TRUE(write_table(d / "other.db", Layout{Field{"Title", FieldType::Alpha, 20}}, {}));
    {
        // Its declared types are spelled as that program chose and it has no key; having the
        // listing's fields is enough.
        sqlite3* db = nullptr;  // the same fields, made by another program
        sqlite3_open((d / "theirs.db").c_str(), &db);
        sqlite3_exec(db,
                     "create table theirs (Name text, Size numeric, Attributes text, Date text, "
                     "Time text)",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // A SQLite header takes 100 bytes, so the first 120 keep it whole and cut off the rest of the
    // first page. The file can still be told for a table file, unlike words.db, though it cannot
    // be read as one.
    testing_support::write_file(d / "damaged.db",
                                testing_support::read_file(d / "keyed.db").substr(0, 120));
    testing_support::write_file(d / "words.db", "some words of the user's own");
    // The layout is that of the listing about to be written, not of the file. content.db may give
    // way to a plain listing, as it has all five of its fields, but keyed.db may not give way to
    // one with Content, which it lacks. missing.db is never made: a free path passes.
    const struct {
        const char* file;
        const Layout& layout;
        bool replaceable;
    } cases[] = {
        {"keyed.db", files, true},         {"content.db", files, true}, {"theirs.db", files, true},
        {"damaged.db", files, true},       {"missing.db", files, true}, {"other.db", files, false},
        {"keyed.db", with_content, false}, {"words.db", files, false},
    };
    // The layout's size in the message tells the two keyed.db cases apart: 5 for the plain
    // listing, 6 with Content.
    for (const auto& c : cases)
        EXPECT_EQ(check_replaceable(d / c.file, c.layout).is_ok(), c.replaceable)
            << c.file << " " << c.layout.size();
}
