// What a query text may reach: an answer only in the working directory or a
// mapped drive.
#include <gtest/gtest.h>

#include "host/qbe/qbe_exec.h"
#include "host/tables/table.h"
#include "temp_dir.h"

using namespace host;
using testing_support::TempDir;

namespace {

// Only the ANSWER path varies between calls; the sources and the checked Name column stay fixed,
// so a different outcome comes from that path.
std::string answer_query(const std::string& answer) {
    return "Query\nANSWER: " + answer +
           "\nFILES1.DB | Name |\n | Check |\n\nFILES2.DB | Name |\n | Check |\nEndQuery\n";
}

void four_names(const std::filesystem::path& file) {
    const auto& l = file_list_layout();
    std::vector<Row> rows;
    for (const char* n : {"a", "b", "c", "d"})
        rows.push_back({std::string(n), 1.0, std::monostate{}, std::monostate{}, std::monostate{}});
    // ASSERT_TRUE in a helper returns from the helper alone, and the calling test goes on. The
    // four names are distinct, as a key on Name needs.
    ASSERT_TRUE(write_table(file, l, rows, "Name"));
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
    // Here file is where the answer would land if each '..' were followed: from d/work,
    // work2\..\..\x4.db goes down one level and up two, which gives d/x4.db.
    struct Case {
        const char* answer;
        bool allowed;
        std::filesystem::path file;
    } cases[] = {
        {":work:a1.db", true, work / "a1.db"},        {"a2.db", true, work / "a2.db"},
        {"c:\\a3.db", true, drive / "a3.db"},         {"..\\x1.db", false, d / "x1.db"},
        {":work:..\\x2.db", false, d / "x2.db"},      {"c:\\..\\x3.db", false, d / "x3.db"},
        {"work2\\..\\..\\x4.db", false, d / "x4.db"},
    };
    const std::string outside = (d / "x5.db").string();
    for (const auto& c : cases) {
        auto s = qbe::run_query(paths, answer_query(c.answer));
        EXPECT_EQ(s.is_ok(), c.allowed) << c.answer << (s ? "" : ": " + s.error().text());
        // The disk is checked as well as the status, since a refused query must leave no answer
        // behind.
        EXPECT_EQ(std::filesystem::exists(c.file), c.allowed) << c.answer;
        if (!c.allowed) {
            EXPECT_NE(s.error().text().find("outside the working directory and the mapped drives"),
                      std::string::npos)
                << s.error().text();
        }
    }
    // An absolute path reaches outside with no alias, drive letter or '..' step.
    auto s = qbe::run_query(paths, answer_query(outside));
    EXPECT_FALSE(s);
    EXPECT_FALSE(std::filesystem::exists(outside));
}
