// What a query text may reach and how much it may write: an answer only in
// the working directory or a mapped drive, no answer past its record limit,
// and sizes past 2^53 bytes compared exactly.
#include "host/qbe/qbe_exec.h"
#include "host/data/table.h"

#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>

using namespace host;
using testing_support::TempDir;

namespace {

std::string answer_query(const std::string& answer) {
    return "Query\nANSWER: " + answer +
           "\nFILES1.DB | Name |\n | Check |\n\nFILES2.DB | Name |\n | Check |\nEndQuery\n";
}

void four_names(const std::filesystem::path& file) {
    const auto& l = file_list_layout();
    std::vector<Row> rows;
    for (const char* n : {"a", "b", "c", "d"})
        rows.push_back({std::string(n), 1.0, std::monostate{}, std::monostate{}, std::monostate{}});
    ASSERT_TRUE(write_table(file, l, rows, "Name"));
}

// A table of the file-list layout whose Size values are written as integers.
void sized(const std::filesystem::path& file, const std::vector<std::int64_t>& sizes) {
    auto b = TableBuilder::create(file, file_list_layout(), std::string("Name"));
    ASSERT_TRUE(b);
    int i = 0;
    for (auto s : sizes) {
        auto& ins = b->insert();
        ASSERT_TRUE(ins.bind_text(1, "f" + std::to_string(i++)));
        ASSERT_TRUE(ins.bind_int(2, s));
        for (int k = 3; k <= 5; ++k) ASSERT_TRUE(ins.bind_null(k));
        ASSERT_TRUE(ins.run());
        ASSERT_TRUE(ins.reset());
    }
    ASSERT_TRUE(b->commit());
}

}  // namespace

TEST(QueryReach, AnAnswerStaysInTheWorkingDirectoryOrAMappedDrive) {
    TempDir d;
    const auto work = d / "work", drive = d / "drive";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(drive);
    HostPaths paths(work, {{'c', drive}});
    four_names(work / "FILES1.DB");
    four_names(work / "FILES2.DB");
    struct Case {
        const char* answer;
        bool allowed;
        std::filesystem::path file;
    } cases[] = {
        {":work:a1.db", true, work / "a1.db"},
        {"a2.db", true, work / "a2.db"},
        {"c:\\a3.db", true, drive / "a3.db"},
        {"..\\x1.db", false, d / "x1.db"},
        {":work:..\\x2.db", false, d / "x2.db"},
        {"c:\\..\\x3.db", false, d / "x3.db"},
        {"work2\\..\\..\\x4.db", false, d / "x4.db"},
    };
    const std::string outside = (d / "x5.db").string();
    for (const auto& c : cases) {
        auto s = qbe::run_query(paths, answer_query(c.answer));
        EXPECT_EQ(s.is_ok(), c.allowed) << c.answer << (s ? "" : ": " + s.error().text());
        EXPECT_EQ(std::filesystem::exists(c.file), c.allowed) << c.answer;
        if (!c.allowed)
            EXPECT_NE(s.error().text().find("outside the working directory and the mapped drives"),
                      std::string::npos)
                << s.error().text();
    }
    auto s = qbe::run_query(paths, answer_query(outside));
    EXPECT_FALSE(s);
    EXPECT_FALSE(std::filesystem::exists(outside));
}

TEST(QueryReach, AnAnswerPastItsLimitIsRefusedAndNotWritten) {
    TempDir d;
    HostPaths paths(d.path());
    four_names(d / "FILES1.DB");
    four_names(d / "FILES2.DB");
    // Every combination: 16 records.
    qbe::RunOptions limited;
    limited.answer_limit = 15;
    auto s = qbe::run_query(paths, answer_query("big.db"), nullptr, limited);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("more than 15 records"), std::string::npos) << s.error().text();
    EXPECT_FALSE(std::filesystem::exists(d / "big.db"));
    limited.answer_limit = 16;
    ASSERT_TRUE(qbe::run_query(paths, answer_query("big.db"), nullptr, limited));
    EXPECT_EQ(Table::open(d / "big.db")->count().value(), 16);
    EXPECT_EQ(qbe::k_answer_limit, 100'000'000);
}

TEST(QueryReach, SizesPastTwoToTheFiftyThirdCompareExactly) {
    TempDir d;
    HostPaths paths(d.path());
    const std::int64_t big = std::int64_t{1} << 60;
    sized(d / "FILES1.DB", {big, big + 1, 7});
    sized(d / "FILES2.DB", {big + 1, big, 7});
    // f0 and f1 swap their sizes: on name and size only f2 agrees.
    const char* q =
        "Query\nANSWER: FILE0.DB\n"
        "FILES1.DB | Name | Size |\n | Check _n | Check _s |\n\n"
        "FILES2.DB | Name | Size |\n | _n | _s |\nEndQuery\n";
    for (bool merge : {true, false}) {
        qbe::RunOptions o;
        o.merge = merge;
        ASSERT_TRUE(qbe::run_query(paths, q, nullptr, o));
        auto rows = Table::open(d / "FILE0.DB")->rows().value();
        ASSERT_EQ(rows.size(), 1u) << "merge " << merge;
        EXPECT_EQ(std::get<std::string>(rows[0][0]), "f2");
    }
    // Stored as integers, read back to the byte.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((d / "FILES1.DB").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT typeof(Size), Size FROM FILES1 WHERE Name = 'f1'", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "integer");
    EXPECT_EQ(sqlite3_column_int64(st, 1), big + 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
}
