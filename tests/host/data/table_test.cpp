// Table files: layout, text kept as text, atomic replacement, changes in place,
// and files that are not tables.
#include "host/data/table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "host/data/table_memo.h"
#include "host/data/table_writes.h"
#include "temp_dir.h"

using namespace host;
using testing_support::TempDir;

namespace {
Row file_row(std::string name, double size) {
    return {name, size, std::monostate{}, std::string("2024-01-02"), std::string("03:04:05")};
}
std::vector<std::string> names(Table& t) {
    std::vector<std::string> out;
    for (auto& r : t.rows().value()) out.push_back(std::get<std::string>(r[0]));
    return out;
}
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
    EXPECT_TRUE(is_blank(rows[0][2]));
    EXPECT_EQ(t->count().value(), 2);
}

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
    sqlite3_prepare_v2(db, "SELECT typeof(Name) FROM T", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "text");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(Table, ReplacingLeavesTheOldTableUntilCommit) {
    TempDir d;
    ASSERT_TRUE(write_table(d / "T.DB", file_list_layout(), {file_row("old", 1)}));
    {
        auto b = TableBuilder::create(d / "T.DB", file_list_layout());
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->add(file_row("new", 1)));
        auto t = Table::open(d / "T.DB");
        EXPECT_EQ(names(*t), std::vector<std::string>{"old"});
        // Dropped without commit: the old table stays and no temporary file is left.
    }
    auto t = Table::open(d / "T.DB");
    EXPECT_EQ(names(*t), std::vector<std::string>{"old"});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 1);
    ASSERT_TRUE(write_table(d / "T.DB", file_list_layout(), {file_row("new", 1)}));
    EXPECT_EQ(names(Table::open(d / "T.DB").value()), std::vector<std::string>{"new"});
}

TEST(Table, AppendUpdateDelete) {
    TempDir d;
    ASSERT_TRUE(write_table(d / "D.DB", dircomp_layout(), {{std::monostate{}, std::monostate{}}}));
    auto t = Table::open(d / "D.DB", true);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->update_row(0, {std::string("/a"), std::string("/b")}));
    ASSERT_TRUE(t->append({{std::string("/c"), std::monostate{}}}));
    auto rows = t->rows().value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::get<std::string>(rows[0][1]), "/b");
    ASSERT_TRUE(t->delete_row(0));
    EXPECT_EQ(std::get<std::string>(t->rows().value()[0][0]), "/c");
    EXPECT_FALSE(t->update_row(5, {std::monostate{}, std::monostate{}}));
    ASSERT_TRUE(t->delete_all());
    EXPECT_EQ(t->count().value(), 0);
}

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
    EXPECT_EQ(testing_support::read_file(d / "junk.db"),
              "this is not a database, just some words in a file");

    sqlite3* db = nullptr;
    sqlite3_open((d / "two.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE a(x); CREATE TABLE b(y);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    auto two = Table::open(d / "two.db");
    ASSERT_FALSE(two);
    EXPECT_NE(two.error().text().find("holds 2 tables"), std::string::npos);

    EXPECT_FALSE(Table::open(d / "missing.db"));
}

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
    EXPECT_EQ(names(Table::open(d / "K.DB").value()).size(), 3u);
}

TEST(Table, ManyRowsKeepTheirOrderAndALateDuplicateFailsTheWhole) {
    TempDir d;
    std::vector<Row> rows;
    for (int i = 0; i < 1000; ++i) rows.push_back(file_row("n" + std::to_string(100000 + i), i));
    ASSERT_TRUE(write_table(d / "T.DB", file_list_layout(), rows));
    auto back = Table::open(d / "T.DB")->rows().value();
    ASSERT_EQ(back.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(back[static_cast<size_t>(i)], rows[static_cast<size_t>(i)]);
    // A duplicate key among many rows (written in batches) fails, and the old table stays.
    rows[70] = rows[3];
    ASSERT_TRUE(write_table(d / "K.DB", file_list_layout(), {file_row("old", 1)}, "Name"));
    EXPECT_FALSE(write_table(d / "K.DB", file_list_layout(), rows, "Name"));
    EXPECT_EQ(names(Table::open(d / "K.DB").value()), std::vector<std::string>{"old"});
}

// A one-record table is read from its page only where SQLite would read the
// same; anything else is left to SQLite.
TEST(Table, TheOnlyRecordIsReadFromItsPageOnlyForAPlainTableOfTexts) {
    TempDir d;
    const Layout& pair = dircomp_layout();
    const Row texts{std::string("/a"), std::monostate{}};
    ASSERT_TRUE(write_table(d / "one.db", pair, {texts}));
    ASSERT_TRUE(write_table(d / "two.db", pair, {texts, texts}));
    ASSERT_TRUE(write_table(d / "none.db", pair, {}));
    ASSERT_TRUE(write_table(d / "keyed.db", pair, {texts}, std::string("Directory_one")));
    ASSERT_TRUE(write_table(d / "number.db", pair, {Row{std::string("/a"), 7.0}}));
    ASSERT_TRUE(write_table(d / "journal.db", pair, {texts}));
    testing_support::write_file(d / "journal.db-journal", "");
    std::string long_text(20000, 'x');  // past the page: overflow pages
    ASSERT_TRUE(write_table(d / "long.db", pair, {Row{long_text, std::monostate{}}}));
    EXPECT_EQ(only_record(d / "one.db", pair), std::optional<Row>(texts));
    // A number in a text field is stored as its text: read the same either way.
    auto by_sqlite = Table::open(d / "number.db")->rows().value();
    ASSERT_EQ(by_sqlite.size(), 1u);
    EXPECT_EQ(only_record(d / "number.db", pair), std::optional<Row>(by_sqlite[0]));
    for (const char* f : {"two.db", "none.db", "keyed.db", "journal.db", "long.db", "missing.db"})
        EXPECT_FALSE(only_record(d / f, pair)) << f;
}

// An empty table is written without SQLite, byte for byte as SQLite writes it.
TEST(Table, AnEmptyTableIsTheBuildersOwnByteForByte) {
    TempDir d;
    Layout with_content = file_list_layout();
    with_content.push_back(Field{"Content", FieldType::Alpha, 32});
    Layout wide;  // a schema too long for the first page: SQLite writes it
    for (int i = 0; i < 400; ++i)
        wide.push_back(Field{"Field number " + std::to_string(i), FieldType::Alpha, 20});
    const struct {
        const char* file;
        Layout layout;
        std::optional<std::string> key;
    } cases[] = {
        {"files1.db", file_list_layout(), std::string("Name")},
        {"file0.db", file_list_layout(), std::nullopt},
        {"content.db", with_content, std::string("Name")},
        {"one.db", Layout{Field{"Title", FieldType::Number, 0}}, std::nullopt},
        {"a \"quoted\" name.db", file_list_layout(), std::string("Size")},
        {"wide.db", wide, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto b = TableBuilder::create(d / c.file, c.layout, c.key);
        ASSERT_TRUE(b);
        auto by_sqlite = b->finish();
        ASSERT_TRUE(by_sqlite);
        auto ours = build_empty_table(d / c.file, c.layout, c.key);
        ASSERT_TRUE(ours);
        EXPECT_EQ(testing_support::read_file(*ours), testing_support::read_file(*by_sqlite));
        std::filesystem::rename(*ours, d / c.file);
        auto t = Table::open(d / c.file);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->layout().size(), c.layout.size());
        EXPECT_EQ(t->key(), c.key);
        EXPECT_EQ(t->count().value(), 0);
        std::filesystem::remove(*by_sqlite);
    }
    EXPECT_FALSE(build_empty_table(d / "x.db", file_list_layout(), std::string("Nope")));
}

// A plain table of one record of texts and blanks is written without SQLite
// too, byte for byte as SQLite writes it; any other record is SQLite's.
TEST(Table, AOneRecordTableIsTheBuildersOwnByteForByte) {
    TempDir d;
    const Layout& pair = dircomp_layout();
    const auto text = [](std::size_t n) { return Value(std::string(n, 'd')); };
    const std::vector<Row> rows = {
        {std::string("/home/ada"), std::string("/media/backup")},
        {std::monostate{}, std::monostate{}},
        {std::string(""), std::string("/b")},
        {text(8100), std::monostate{}},  // the most that fits on the page
        {text(8200), text(10)},          // past it: an overflow page, by SQLite
        {std::string("/a"), 7.0},        // a number: SQLite's
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto file = d / "DIRCOMP.DB";
        auto b = TableBuilder::create(file, pair);
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->add(rows[i]));
        auto by_sqlite = b->finish();
        ASSERT_TRUE(by_sqlite);
        auto ours = build_one_record_table(file, pair, rows[i]);
        ASSERT_TRUE(ours);
        EXPECT_TRUE(testing_support::read_file(*ours) == testing_support::read_file(*by_sqlite));
        std::filesystem::rename(*ours, file);
        std::filesystem::remove(*by_sqlite);
        auto t = Table::open(file);
        ASSERT_TRUE(t);
        if (i + 1 < rows.size()) {  // the number is read back as its text
            EXPECT_EQ(t->rows().value(), std::vector<Row>{rows[i]});
        }
    }
}

// Writing an empty table over a file that already holds it byte for byte
// (the same comparison run again) leaves the file as it is; anything else
// about the file has it replaced as usual.
TEST(Table, AnEmptyTableAlreadyInPlaceIsLeftAsItIs) {
    const Layout& files = file_list_layout();
    const std::optional<std::string> key = std::string("Name");
    const auto ino = [](const std::filesystem::path& f) {
        struct stat st {};
        return ::stat(f.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    enum Before {
        Same,
        OtherLibrary,  // written by another version of SQLite
        OtherKey,
        OneRecord,
        OneByteMore,
        ByteInThePage,
        SecondName,
        Journal,
        PendingInRun
    };
    const struct {
        Before before;
        bool left;
    } cases[] = {{Same, true},        {OtherLibrary, true}, {OtherKey, false},
                 {OneRecord, false},  {OneByteMore, false}, {ByteInThePage, false},
                 {SecondName, false}, {Journal, false},     {PendingInRun, false}};
    // Changes the file in place, keeping its inode.
    const auto poke = [](const std::filesystem::path& f, off_t at, const char* bytes, size_t n) {
        const int fd = ::open(f.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes, n, at), static_cast<ssize_t>(n));
        ::close(fd);
    };
    for (const bool in_batch : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "case " << c.before << ", batch " << in_batch);
            TempDir d;
            const auto file = d / "files1.db";
            ASSERT_TRUE(write_table(file, files, {}, c.before == OtherKey ? std::nullopt : key));
            if (c.before == OneRecord) {
                ASSERT_TRUE(write_table(file, files, {file_row("a", 1)}, key));
            }
            if (c.before == OtherLibrary) poke(file, 96, "\x00\x2d\xc6\xc0", 4);
            if (c.before == OneByteMore) poke(file, 16384, "x", 1);
            if (c.before == ByteInThePage) poke(file, 8192 + 200, "x", 1);
            if (c.before == SecondName) std::filesystem::create_hard_link(file, d / "other.db");
            if (c.before == Journal) testing_support::write_file(d / "files1.db-journal", "");
            const auto was = ino(file);
            // Held open to the end, so that a file put in its place cannot be
            // given its freed inode number and pass for it.
            struct Held {
                int fd;
                ~Held() { ::close(fd); }
            } const original{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
            ASSERT_GE(original.fd, 0);
            MemoCollector none(files);
            auto empty = none.finish(key);
            {
                std::optional<writes::Batch> batch;
                if (in_batch || c.before == PendingInRun) batch.emplace();
                if (c.before == PendingInRun) {
                    MemoCollector one(files);
                    ASSERT_TRUE(one.add_row(file_row("a", 1)));
                    ASSERT_TRUE(writes::write(file, one.finish(key)));
                }
                ASSERT_TRUE(writes::write(file, empty));
                if (batch) {
                    ASSERT_TRUE(batch->finish());
                }
            }
            EXPECT_EQ(ino(file) == was, c.left);
            auto image = build_empty_table(file, files, key);
            ASSERT_TRUE(image);
            std::string expected = testing_support::read_file(*image);
            if (c.before == OtherLibrary) expected.replace(96, 4, "\x00\x2d\xc6\xc0", 4);
            EXPECT_TRUE(testing_support::read_file(file) == expected);
            // A journal left beside a table keeps it from being recalled.
            EXPECT_EQ(memo::recall(file) != nullptr, c.before != Journal);
            auto t = Table::open(file);
            ASSERT_TRUE(t);
            EXPECT_EQ(t->count().value(), 0);
        }
    }
}

// The quick check of a table's layout says yes only for a file as the builder
// writes one; everything else must be opened (and some of it is refused).
TEST(Table, TheLayoutIsToldFromTheFirstPageOnlyForTheBuildersOwnTables) {
    TempDir d;
    const Layout& files = file_list_layout();
    Layout with_content = files;
    with_content.push_back(Field{"Content", FieldType::Alpha, 32});
    std::vector<Row> many;
    for (int i = 0; i < 2000; ++i) many.push_back(file_row("f" + std::to_string(i), i));
    ASSERT_TRUE(write_table(d / "keyed.db", files, {file_row("a", 1)}, std::string("Name")));
    ASSERT_TRUE(write_table(d / "plain.db", files, {}));
    ASSERT_TRUE(write_table(d / "many.db", files, many, std::string("Name")));
    Row content_row = file_row("a", 1);
    content_row.push_back(std::string("0123"));
    ASSERT_TRUE(write_table(d / "content.db", with_content, {content_row}));
    ASSERT_TRUE(write_table(d / "other.db", Layout{Field{"Title", FieldType::Alpha, 20}}, {}));
    {
        sqlite3* db = nullptr;  // the same fields, made by another program
        sqlite3_open((d / "theirs.db").c_str(), &db);
        sqlite3_exec(db,
                     "create table theirs (Name text, Size numeric, Attributes text, Date text, "
                     "Time text)",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    testing_support::write_file(d / "short.db",
                                testing_support::read_file(d / "keyed.db").substr(0, 120));
    testing_support::write_file(d / "words.db", "SQLite format 3 and then some words");
    ASSERT_TRUE(write_table(d / "wal.db", files, {}));
    {
        sqlite3* db = nullptr;  // its -wal may hold another layout
        sqlite3_open((d / "wal.db").c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ASSERT_TRUE(write_table(d / "journal.db", files, {}));
    testing_support::write_file(d / "journal.db-journal", "");  // its journal, the same
    ASSERT_TRUE(write_table(d / "dropped.db", files, {}));
    {
        sqlite3* db = nullptr;  // another table made and dropped again: SQLite tidies the page
        sqlite3_open((d / "dropped.db").c_str(), &db);
        sqlite3_exec(db, "create table extra (x text); drop table extra", nullptr, nullptr,
                     nullptr);
        sqlite3_close(db);
    }
    ASSERT_TRUE(write_table(d / "counted.db", files, {}));
    {
        std::string bytes = testing_support::read_file(d / "counted.db");
        bytes[31] = 99;  // more pages counted than the file holds
        testing_support::write_file(d / "counted.db", bytes);
    }

    // exactly: a plain table of exactly these fields, its first page as built.
    struct Case {
        const char* file;
        const Layout& layout;
        bool quick, exactly;
    } cases[] = {
        {"keyed.db", files, true, false},         {"plain.db", files, true, true},
        {"many.db", files, true, false},          {"content.db", files, true, false},
        {"content.db", with_content, true, true}, {"keyed.db", with_content, false, false},
        {"other.db", files, false, false},        {"theirs.db", files, false, false},
        {"short.db", files, false, false},        {"words.db", files, false, false},
        {"missing.db", files, false, false},      {"wal.db", files, false, false},
        {"journal.db", files, false, false},      {"dropped.db", files, true, true},
        {"counted.db", files, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written_with_layout(d / c.file, c.layout), c.quick) << c.file;
        EXPECT_EQ(written_with_layout(d / c.file, c.layout, FirstFields::Exactly), c.exactly)
            << c.file;
        // What the exact check says, opening the file says too.
        if (c.exactly) {
            EXPECT_TRUE(Table::open(d / c.file)) << c.file;
        }
    }
    EXPECT_FALSE(Table::open(d / "counted.db"));
    EXPECT_TRUE(Table::open(d / "dropped.db"));
    // Whatever the quick check says, the verdict is the one opening gives.
    EXPECT_TRUE(check_replaceable(d / "theirs.db", files));
    EXPECT_FALSE(check_replaceable(d / "other.db", files));
    EXPECT_FALSE(check_replaceable(d / "keyed.db", with_content));
}
