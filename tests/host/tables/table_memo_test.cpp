// The engine knows what it just wrote: a key-linked query runs on the records
// in memory only while both table files are exactly as this process wrote
// them. Whatever else changed them, it reads the files, and the answer is the
// files' answer.
#include "host/tables/table_memo.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "host/qbe/qbe_exec.h"
#include "host/tables/table.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace host;

namespace {

const char* k_query =
    "Query\n\nANSWER: :work:file0.db\n\n"
    "FILES1.DB | Name | Size |\n | Check _n | Check _s |\n\n"
    "FILES2.DB | Name | Size |\n | _n | _s |\n\nEndQuery\n";

void write_listing(const fs::path& file, const std::vector<std::pair<std::string, double>>& rows) {
    auto b = TableBuilder::create(file, file_list_layout(), std::string("Name"));
    ASSERT_TRUE(b);
    b->keep_in_memory();
    for (const auto& [n, s] : rows)
        ASSERT_TRUE(
            b->add({n, s, std::monostate{}, std::string("2024-01-01"), std::string("10:00:00")}));
    ASSERT_TRUE(b->commit());
}

void sql(const fs::path& file, const char* text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

std::set<std::string> names_in(const fs::path& file) {
    std::set<std::string> out;
    auto t = Table::open(file);
    EXPECT_TRUE(t);
    for (auto& r : t->rows().value()) out.insert(std::get<std::string>(r[0]));
    return out;
}

TEST(TableMemo, KeyLinkedQueriesUseMemoryOnlyWhileTheFilesAreAsWritten) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& work)> change;  // done to FILES2.DB after it is written
        bool in_memory;
        std::set<std::string> both;
    } cases[] = {
        {"unchanged", [](const fs::path&) {}, true, {"a", "b", "c"}},
        {"a record changed in place",
         [](const fs::path& w) {
             sql(w / "files2.db", "UPDATE files2 SET Size = 99 WHERE Name = 'b'");
         },
         false,
         {"a", "c"}},
        {"replaced by another file of the same records",
         [](const fs::path& w) {
             fs::copy_file(w / "files2.db", w / "copy.db");
             sql(w / "copy.db", "DELETE FROM files2 WHERE Name = 'c'");
             fs::rename(w / "copy.db", w / "files2.db");
         },
         false,
         {"a", "b"}},
        {"switched to a write-ahead log and changed",
         [](const fs::path& w) {
             sql(w / "files2.db", "PRAGMA journal_mode=WAL; DELETE FROM files2 WHERE Name = 'a'");
         },
         false,
         {"b", "c"}},
        {"a journal beside it",
         [](const fs::path& w) { testing_support::write_file(w / "files2.db-journal", ""); },
         false,
         {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir w;
        write_listing(w / "files1.db", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}});
        write_listing(w / "files2.db", {{"a", 1}, {"b", 2}, {"c", 3}, {"e", 5}});
        c.change(w.path());
        std::vector<std::string> notes;
        ASSERT_TRUE(qbe::run_query(HostPaths(w.path()), k_query, &notes));
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes[0].find(", in memory") != std::string::npos, c.in_memory) << notes[0];
        EXPECT_EQ(names_in(w / "file0.db"), c.both);
        // An answer merged in memory is remembered in its turn.
        EXPECT_EQ(static_cast<bool>(memo::recall(w / "file0.db")), c.in_memory);
    }
}

// A query is bound from what this process wrote only while the file is as
// written: a field added to it since is there to be named.
TEST(TableMemo, ATableChangedSinceItWasWrittenIsBoundByItsFile) {
    testing_support::TempDir w;
    write_listing(w / "files1.db", {{"a", 1}, {"b", 2}});
    write_listing(w / "files2.db", {{"a", 1}, {"c", 3}});
    const char* query =
        "Query\n\nANSWER: :work:file0.db\n\n"
        "FILES1.DB | Name |\n | Check _n |\n\n"
        "FILES2.DB | Name | Note |\n | _n | Check |\n\nEndQuery\n";
    auto unknown = qbe::run_query(HostPaths(w.path()), query, nullptr);
    EXPECT_FALSE(unknown);
    sql(w / "files2.db", "ALTER TABLE files2 ADD COLUMN Note TEXT; UPDATE files2 SET Note = 'x'");
    auto bound = qbe::run_query(HostPaths(w.path()), query, nullptr);
    ASSERT_TRUE(bound) << bound.error().text();
    auto t = Table::open(w / "file0.db");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->layout().size(), 2u);
    EXPECT_EQ(names_in(w / "file0.db"), std::set<std::string>{"a"});
}

TEST(TableMemo, ValuesThatWouldNotComeBackAsTheyAreAreNotRemembered) {
    testing_support::TempDir w;
    const Layout l = {{"Name", FieldType::Alpha, 20}, {"Size", FieldType::Number, 0}};
    struct Case {
        const char* name;
        Row row;
        bool kept;
    } cases[] = {
        {"text and a whole number", {std::string("x"), 5.0}, true},
        {"a number in a text field", {1.0, 5.0}, false},
        {"a text in a number field", {std::string("x"), std::string("5")}, false},
        // A number field keeps a whole real as an integer, -0 as 0.
        {"minus zero", {std::string("x"), -0.0}, true},
        {"a whole number past 2^53", {std::string("x"), 1152921504606846976.0}, true},
        {"not a number", {std::string("x"), std::nan("")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = TableBuilder::create(w / "t.db", l, std::string("Name"));
        ASSERT_TRUE(b);
        b->keep_in_memory();
        ASSERT_TRUE(b->add(c.row));
        ASSERT_TRUE(b->commit());
        EXPECT_EQ(static_cast<bool>(memo::recall(w / "t.db")), c.kept);
    }
}

// Writes a listing whose sizes are bound as integers, as the listing binds
// them, and gives the same values to the memo.
void write_exact_listing(const fs::path& file,
                         const std::vector<std::pair<std::string, std::int64_t>>& rows) {
    auto b = TableBuilder::create(file, file_list_layout(), std::string("Name"));
    ASSERT_TRUE(b);
    b->keep_in_memory();
    auto ins = b->db().prepare("INSERT INTO " + sql::quote_ident(b->sql_name()) +
                               " VALUES (?, ?, NULL, '2024-01-01', '10:00:00')");
    ASSERT_TRUE(ins);
    for (const auto& [n, s] : rows) {
        ASSERT_TRUE(ins->bind_text(1, n));
        ASSERT_TRUE(ins->bind_int(2, s));
        ASSERT_TRUE(ins->run());
        ASSERT_TRUE(ins->reset());
        MemoValue v[5];
        v[0] = {.p = n.data(), .n = static_cast<std::uint32_t>(n.size()), .kind = MemoValue::Text};
        v[1].kind = MemoValue::Int;
        v[1].i = s;
        v[3] = {.p = "2024-01-01", .n = 10, .kind = MemoValue::Text};
        v[4] = {.p = "10:00:00", .n = 8, .kind = MemoValue::Text};
        if (MemoCollector* m = b->memo()) {
            ASSERT_TRUE(m->add(v));
        }
    }
    ASSERT_TRUE(b->commit());
}

// Sizes of 2^60 and 2^60 + 1 bytes are one double apart from nothing: stored
// and compared as integers they differ, in the files and in memory.
TEST(TableMemo, WholeNumbersPastTwoToThe53StayExact) {
    const std::int64_t big = std::int64_t(1) << 60;
    for (bool in_memory : {true, false}) {
        SCOPED_TRACE(in_memory ? "in memory" : "from the files");
        memo::set_enabled(in_memory);
        testing_support::TempDir w;
        write_exact_listing(w / "files1.db", {{"a", 5}, {"big", big}, {"max", INT64_MAX}});
        write_exact_listing(w / "files2.db", {{"a", 5}, {"big", big + 1}, {"max", INT64_MAX}});
        std::vector<std::string> notes;
        ASSERT_TRUE(qbe::run_query(HostPaths(w.path()), k_query, &notes));
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes[0].find(", in memory") != std::string::npos, in_memory) << notes[0];
        EXPECT_EQ(names_in(w / "file0.db"), (std::set<std::string>{"a", "max"}));

        auto t = Table::open(w / "files2.db");
        ASSERT_TRUE(t);
        auto st = t->db().prepare("SELECT typeof(Size), Size FROM files2 WHERE Name = 'big'");
        ASSERT_TRUE(st);
        ASSERT_TRUE(st->step().value());
        EXPECT_EQ(st->column_text(0), "integer");
        EXPECT_EQ(st->column_int(1), big + 1);
        EXPECT_EQ(t->layout()[1].type, FieldType::Number);
    }
    memo::set_enabled(true);
}

}  // namespace

// A text that begins as the one above it is kept as the rest of it; it comes
// back whole from the start and from any chunk, and the record read before
// stays where it was while the next is read (the merges hold it so), or
// while any number are passed over.
TEST(TableMemo, TextsSharingTheirStartComeBackWholeFromAnyChunk) {
    std::vector<std::optional<std::string>> names;
    const char* k_forms[] = {"Bibliothèque 012/2026-05 Reise nach Köln/IMG_%07d.JPG",
                             "Bibliothèque 012/2026-05 Reise nach Köln/IMG_%07d.JPG.xmp",
                             "Bibliothèque 012/%07d",
                             "Bibl/%d",
                             "Bib%d",
                             "B",
                             "%d/x"};
    for (int i = 0; i < 2600; ++i) {
        char b[128];
        std::snprintf(b, sizeof b, k_forms[(i / 3) % 7], i / 5);
        if (i % 97 == 0)
            names.push_back(std::nullopt);
        else if (i % 89 == 0)
            names.push_back(std::string());
        else
            names.push_back(std::string(b));
    }
    MemoData d(2);
    for (std::size_t i = 0; i < names.size(); ++i) {
        MemoValue v[2];
        if (names[i])
            v[0] = {.p = names[i]->data(),
                    .n = std::uint32_t(names[i]->size()),
                    .kind = MemoValue::Text};
        v[1] = {.i = std::int64_t(i % 3), .kind = MemoValue::Int};
        d.add(v);
    }
    auto as_text = [](const MemoValue& v) -> std::optional<std::string> {
        if (v.kind == MemoValue::Null) return std::nullopt;
        EXPECT_EQ(v.kind, MemoValue::Text);
        return std::string(v.text());
    };
    EXPECT_LT(d.bytes(), 2600u * 16) << "the shared starts are kept once";
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
        MemoData::Cursor c(d, chunk);
        MemoValue before;
        std::size_t n = 0;
        while (c.next()) {
            const std::size_t row = c.row();
            ASSERT_EQ(row, chunk * MemoData::k_chunk + n++);
            ASSERT_EQ(as_text(c[0]), names[row]) << row;
            EXPECT_EQ(c[1].i, std::int64_t(row % 3));
            if (n > 1) {
                ASSERT_EQ(as_text(before), names[row - 1]) << "the record before " << row;
            }
            before = c[0];
        }
        EXPECT_EQ(n, names.size() - chunk * MemoData::k_chunk);
    }
    // A reader that gives out only some records (an answer's) passes over
    // the others: the record it gave out last stays in place all the while.
    for (std::size_t every : {std::size_t{2}, std::size_t{5}, std::size_t{700}}) {
        SCOPED_TRACE(every);
        MemoData::Cursor c(d);
        std::optional<std::size_t> given;
        MemoValue held;
        for (bool more = c.next(); more; more = c.next()) {
            while (more && c.row() % every != 0) more = c.next_keeping();
            if (!more) break;
            if (given) {
                ASSERT_EQ(as_text(held), names[*given]) << "given out at " << *given;
            }
            ASSERT_EQ(as_text(c[0]), names[c.row()]) << c.row();
            given = c.row();
            held = c[0];
        }
    }
}
