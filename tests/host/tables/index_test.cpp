// The index statement: keyed in byte order, field found whatever its case,
// duplicates refused without change, and the index kept under a 'to' path.
#include "host/tables/index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "host/tables/table.h"
#include "temp_dir.h"

using namespace host;
using testing_support::TempDir;

namespace {
// Only the first column, Name, varies, so whether two rows collide on the key depends on n alone.
Row row(std::string n) { return {n, 1.0, std::monostate{}, std::monostate{}, std::monostate{}}; }

// Reads the first column through SQLite itself, bypassing Table. With no ORDER BY, the result
// shows the order in which SQLite walks the stored table. The table name is the file's stem, so
// FILES1.DB is read as FILES1.
std::vector<std::string> plain_select(const std::filesystem::path& file) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("SELECT * FROM " + file.stem().string()).c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // The statement must be finalized first, because sqlite3_close refuses to close a connection
    // that still has one.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}
}  // namespace

TEST(Index, KeysTheTableInByteOrder) {
    TempDir d;
    HostPaths p(d.path());
    ASSERT_TRUE(write_table(d / "FILES1.DB", file_list_layout(),
                            {row("b"), row("_x"), row("B"), row("a")}));
    ASSERT_TRUE(index_primary(p, ":work:files1.db", "name"));
    auto t = Table::open(d / "FILES1.DB");
    EXPECT_EQ(t->key(), "Name");
    // Byte order puts B (0x42) before _ (0x5f), and that before a (0x61) and b (0x62); an order
    // that ignored case would not put B first.
    EXPECT_EQ(plain_select(d / "FILES1.DB"), (std::vector<std::string>{"B", "_x", "a", "b"}));
    // Again on a keyed table: nothing changes.
    ASSERT_TRUE(index_primary(p, "FILES1.DB", "NAME"));
    EXPECT_EQ(plain_select(d / "FILES1.DB").size(), 4u);
}

TEST(Index, RefusesDuplicatesAndUnknownFieldsWithoutChange) {
    TempDir d;
    HostPaths p(d.path());
    // The two b rows are not adjacent and the table has no key yet, so the duplicate has to be
    // found across unsorted rows.
    ASSERT_TRUE(write_table(d / "T.DB", file_list_layout(), {row("b"), row("a"), row("b")}));
    Status s = index_primary(p, "T.DB", "name");
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("more than once"), std::string::npos);
    // The original b, a, b order shows that the refused call neither sorted the rows nor dropped
    // one.
    EXPECT_EQ(plain_select(d / "T.DB"), (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_FALSE(index_primary(p, "T.DB", "nosuchfield"));
    EXPECT_FALSE(index_primary(p, "MISSING.DB", "name"));
}

TEST(Index, WithToKeepsTheIndexUnderThatPath) {
    TempDir d;
    HostPaths p(d.path(), {{'c', d.path()}});
    std::filesystem::create_directories(d / "velkor");
    ASSERT_TRUE(write_table(d / "velkor" / "files1.db", file_list_layout(), {row("z"), row("y")}));
    ASSERT_TRUE(index_primary(p, "c:\\velkor\\files1.db", "name", "c:\\velkor\\files1"));
    // The 'to' path has no extension, so the index is a separate file beside files1.db and opens
    // as an ordinary table.
    auto ix = Table::open(d / "velkor" / "files1");
    ASSERT_TRUE(ix) << ix.error().text();
    auto r = ix->rows().value();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(std::get<std::string>(r[0][0]), "files1.db");
    // The index records the field as the table spells it, Name, although the call passed name.
    EXPECT_EQ(std::get<std::string>(r[0][1]), "Name");
    EXPECT_EQ(std::get<double>(r[0][2]), 2.0);
}
