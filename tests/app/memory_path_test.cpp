// The records kept in memory against the table files: a comparison run whose
// queries merge the records in memory writes the same tables, byte for byte,
// as one that reads every table back, for every field choice; and the lists
// printed from memory are the lists printed from the tables, in every format.
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <tuple>

#include <gtest/gtest.h>

#include "compare/compare_run.h"
#include "fixture_dirs.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/setup.h"
#include "host/tables/table_memo.h"
#include "output.h"
#include "output_rows.h"
#include "unprivileged.h"

using namespace dircomp;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class Record : public PageRecord {
  public:
    Record(host::Env& env, const PageFields& f) : env_(env), f_(f) {}
    void dataendedit() override {
        std::ignore = host::write_directory_pair(env_.paths, f_.Directory_one, f_.Directory_two);
    }

  private:
    host::Env& env_;
    const PageFields& f_;
};

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Choice {
    std::string name;
    CompareFields fields;
    const char* subdirs;
    host::NameMatch names = host::NameMatch::Exact;
};

const Choice k_choices[] = {
    {"defaults", {"Name", "Size", "", "Date", "Time"}, "No"},
    {"all five", {"Name", "Size", "Attributes", "Date", "Time"}, "No"},
    {"name", {"Name", "", "", "", ""}, "No"},
    {"size", {"", "Size", "", "", ""}, "No"},
    {"name and size", {"Name", "Size", "", "", ""}, "No"},
    {"none", {"", "", "", "", ""}, "No"},
    {"defaults, sub-directories struck", {"Name", "Size", "", "Date", "Time"}, "Yes"},
    {"attributes and time", {"", "", "Attributes", "", "Time"}, "Yes"},
    {"defaults, names nocase", {"Name", "Size", "", "Date", "Time"}, "No", host::NameMatch::NoCase},
    {"name, names nfc", {"Name", "", "", "", ""}, "No", host::NameMatch::Nfc},
    {"all five, names nocase",
     {"Name", "Size", "Attributes", "Date", "Time"},
     "No",
     host::NameMatch::NoCase},
};

// Every other choice of the five fields, names matched exactly.
std::vector<Choice> every_choice() {
    std::vector<Choice> all(std::begin(k_choices), std::end(k_choices));
    static const char* const words[] = {"Name", "Size", "Attributes", "Date", "Time"};
    for (unsigned mask = 0; mask < 32; ++mask) {
        CompareFields f;
        std::string* field[] = {&f.xname, &f.xsize, &f.xattributes, &f.xdate, &f.xtime};
        std::string name = "fields";
        for (unsigned i = 0; i < 5; ++i)
            if (mask >> i & 1) {
                *field[i] = words[i];
                name += std::string(" ") + words[i];
            }
        auto same = [&f](const CompareFields& g) {
            return f.xname == g.xname && f.xsize == g.xsize && f.xattributes == g.xattributes &&
                   f.xdate == g.xdate && f.xtime == g.xtime;
        };
        bool listed = false;
        for (const auto& c : k_choices)
            listed = listed || (std::string(c.subdirs) == "No" && same(c.fields) &&
                                c.names == host::NameMatch::Exact);
        if (!listed) all.push_back({name, f, "No"});
    }
    return all;
}

class MemoryPathTest : public ::testing::Test {
  protected:
    // Names that every output format treats specially, a directory, links,
    // names that fold to one (whose folded order is not their order), and
    // `bulk` plain entries (more than a chunk of the memo, or than a printing
    // thread's share), some differing from the other side's only in case.
    void make_fixture(int bulk) {
        std::vector<FixtureEntry> one = {
            {"a b", 1},
            {"\xc3\xbcn\xc3\xaf", 2},
            {"ctl\x01x", 3},
            {"bad\xff\xfe", 4},
            {"with,comma \"q\"", 5},
            {"back\\slash", 6},
            {".hidden", 7},
            {"sub", 0, 1700000000, true},
            {"newer", 8, 1700000900},
            {"only-one", 9},
            {"tab\tnl\n", 10},
            {"Case", 12},
            {"case", 12},
            {"CASE", 13},
            {"Stra\xc3\x9f"
             "e",
             14},
        };
        std::vector<FixtureEntry> two = one;
        two[1].size = 20;            // another size
        two[8].mtime = 1700000000;   // another time
        two.erase(two.begin() + 9);  // only in one
        two.push_back({"only-two", 11});
        two.push_back({"cASE", 12});
        two.push_back({"STRASSE", 14});
        for (int i = 0; i < bulk; ++i) {
            char nm[32];
            std::snprintf(nm, sizeof nm, "bulk%05d", i);
            one.push_back({nm, static_cast<std::size_t>(i % 7)});
            if (i % 100 == 0) continue;
            if (i % 80 == 3) nm[0] = 'B';  // another case
            two.push_back({nm, static_cast<std::size_t>(i % 7 + (i % 50 == 1))});
        }
        make_entries(tmp / "one", one);
        make_entries(tmp / "two", two);
        fs::create_symlink("a b", tmp / "one" / "link");
        fs::create_symlink("nowhere", tmp / "two" / "dangling");
        ::chmod((tmp / "one" / "a b").c_str(), 0444);
    }
    void TearDown() override { host::memo::set_enabled(true); }

    // Runs the comparison in a working directory of its own.
    RunOutcome run(const fs::path& work, const Choice& c, host::Env& env) {
        env.paths = host::HostPaths(work);
        env.matching.names = c.names;
        EXPECT_TRUE(host::setup_work_dir(env.paths));
        PageFields page{(tmp / "one").string(), (tmp / "two").string(), c.fields, c.subdirs};
        host::RecordingScreen screen;
        Record rec(env, page);
        auto r = compare_run(env, screen, rec, page);
        for (const auto& call : screen.calls())
            if (call.kind == host::ScreenCall::Kind::ErrorShow) ADD_FAILURE() << call.text;
        return r;
    }

    TempDir tmp;
};

TEST_F(MemoryPathTest, TablesAreTheSameByteForByteForEveryFieldChoice) {
    make_fixture(2100);
    for (const auto& c : every_choice()) {
        SCOPED_TRACE(c.name);
        const fs::path mem = tmp / (std::string("mem-") + c.name),
                       files = tmp / (std::string("files-") + c.name);
        host::Env a, b;
        host::memo::set_enabled(true);
        ASSERT_EQ(run(mem, c, a), RunOutcome::Completed);
        // Without a sub-directory delete (which reads the listings back) the
        // duplicates query runs in memory for every choice: its answer is there.
        if (std::string(c.subdirs) == "No") {
            EXPECT_TRUE(host::memo::recall(mem / "file0.db"));
        }
        host::memo::set_enabled(false);
        ASSERT_EQ(run(files, c, b), RunOutcome::Completed);
        for (const char* t : {"files1.db", "files2.db", "file0.db", "q0.qbe", "q1.qbe", "q2.qbe"}) {
            ASSERT_TRUE(fs::exists(mem / t)) << t;
            EXPECT_TRUE(bytes_of(mem / t) == bytes_of(files / t)) << t;
        }
        host::memo::set_enabled(true);
    }
}

// Whole trees and exclusions are listed by the same walk as one level and
// take the same in-memory path, and so does the content step: the tables are
// those of a run that reads every table back.
TEST_F(MemoryPathTest, WholeTreesAndExclusionsWriteTheSameTablesFromMemory) {
    make_fixture(2100);
    // Entries below "sub" on both sides, one of another size, one on one side
    // only, and a folder deeper down.
    for (const char* side : {"one", "two"}) {
        fs::create_directories(tmp / side / "sub" / "deeper");
        std::ofstream(tmp / side / "sub" / "same.txt") << "same";
        std::ofstream(tmp / side / "sub" / "sized.txt") << (side[0] == 'o' ? "1" : "22");
        std::ofstream(tmp / side / "sub" / "deeper" / "x.bin") << "x";
    }
    std::ofstream(tmp / "one" / "sub" / "deeper" / "only-one.txt") << "1";
    struct Listing {
        const char* name;
        host::ListingOptions options;
        bool contents = false;
    };
    const Listing listings[] = {
        {"whole trees", {.whole_trees = true, .one_file_system = false, .exclusions = {}}},
        {"one level, an exclusion",
         {.whole_trees = false, .one_file_system = false, .exclusions = {"bulk000*"}}},
        {"whole trees, exclusions",
         {.whole_trees = true, .one_file_system = false, .exclusions = {"deeper", "*.txt"}}},
        {"whole trees, contents",
         {.whole_trees = true, .one_file_system = false, .exclusions = {}},
         true},
    };
    for (const auto& l : listings)
        for (const auto& c : {k_choices[0], k_choices[6], k_choices[8]}) {
            SCOPED_TRACE(std::string(l.name) + ", " + c.name);
            const std::string tag = std::string(l.name) + ", " + c.name;
            const fs::path mem = tmp / ("mem-" + tag), files = tmp / ("files-" + tag);
            host::Env a, b;
            a.listing = b.listing = l.options;
            a.content.compare = b.content.compare = l.contents;
            a.content.use_cache = b.content.use_cache = false;
            host::memo::set_enabled(true);
            ASSERT_EQ(run(mem, c, a), RunOutcome::Completed);
            // The listings were in memory: the duplicates query ran there.
            if (std::string(c.subdirs) == "No") {
                EXPECT_TRUE(host::memo::recall(mem / "file0.db"));
            }
            host::memo::set_enabled(false);
            ASSERT_EQ(run(files, c, b), RunOutcome::Completed);
            for (const char* t : {"files1.db", "files2.db", "file0.db"}) {
                ASSERT_TRUE(fs::exists(mem / t)) << t;
                EXPECT_TRUE(bytes_of(mem / t) == bytes_of(files / t)) << t;
            }
            host::memo::set_enabled(true);
        }
}

// A sub-directory that one side cannot read is struck from the other side's
// list in memory as it is from the file: the same tables either way, and the
// struck list is still in memory for the queries (run as a user without
// privileges, whom the permissions stop).
TEST_F(MemoryPathTest, StruckSubTreesWriteTheSameTablesFromMemory) {
    make_fixture(300);
    for (const char* side : {"one", "two"}) {
        fs::create_directories(tmp / side / "sub" / "locked" / "deeper");
        std::ofstream(tmp / side / "sub" / "locked" / "in.txt") << side;
        std::ofstream(tmp / side / "sub" / "locked" / "deeper" / "x.bin") << "x";
        std::ofstream(tmp / side / "sub" / "open.txt") << "open";
    }
    std::ofstream(tmp / "two" / "sub" / "locked-not.txt") << "beside it, not beneath";
    hand_over(tmp.path());
    ::chmod((tmp / "one" / "sub" / "locked").c_str(), 0);
    const bool ok = as_unprivileged_user([&] {
        for (const auto& c : {k_choices[0], k_choices[6], k_choices[8]}) {
            SCOPED_TRACE(c.name);
            const fs::path mem = tmp / ("mem-struck-" + c.name),
                           files = tmp / ("files-struck-" + c.name);
            host::Env a, b;
            a.listing =
                b.listing = {.whole_trees = true, .one_file_system = false, .exclusions = {}};
            host::memo::set_enabled(true);
            run(mem, c, a);
            ASSERT_FALSE(a.trouble.subtrees(1).empty()) << "the locked folder was read";
            // (The sub-directory delete reads the listings back.)
            if (std::string(c.subdirs) == "No") {
                EXPECT_TRUE(host::memo::recall(mem / "files2.db")) << "struck on the file";
            }
            host::memo::set_enabled(false);
            run(files, c, b);
            for (const char* t : {"files1.db", "files2.db", "file0.db"}) {
                ASSERT_TRUE(fs::exists(mem / t)) << t;
                EXPECT_TRUE(bytes_of(mem / t) == bytes_of(files / t)) << t;
            }
            host::memo::set_enabled(true);
        }
    });
    ::chmod((tmp / "one" / "sub" / "locked").c_str(), 0755);
    EXPECT_TRUE(ok);
}

TEST_F(MemoryPathTest, ListsPrintedFromMemoryAreThePrintedTables) {
    make_fixture(17000);
    for (const auto& c : {k_choices[0], k_choices[2]}) {
        SCOPED_TRACE(c.name);
        const fs::path work = tmp / (std::string("w-") + c.name);
        host::Env env;
        ASSERT_EQ(run(work, c, env), RunOutcome::Completed);
        const std::string d1 = (tmp / "one").string(), d2 = (tmp / "two").string();
        const OutputFormat formats[] = {OutputFormat::Text, OutputFormat::Csv, OutputFormat::Json};
        // A trouble line too.
        const std::vector<host::Trouble> trouble = {{1, "sub", "Permission denied", true}};
        // Which source each list is read from.
        auto from_memory = [&] {
            int n = 0;
            for (const char* t : {"file0.db", "files1.db", "files2.db"}) {
                auto r = list_rows(work / t);
                EXPECT_TRUE(r) << t;
                n += r && r.value()->in_memory();
            }
            return n;
        };
        std::string printed[3];
        bool same[3] = {};
        EXPECT_EQ(from_memory(), 3);
        for (int f = 0; f < 3; ++f) {
            std::ostringstream o;
            auto r = print_lists(env, formats[f], o, d1, d2, trouble);
            ASSERT_TRUE(r);
            same[f] = r.value();
            printed[f] = o.str();
        }
        host::memo::clear();
        EXPECT_EQ(from_memory(), 0);
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(f);
            std::ostringstream o;
            auto r = print_lists(env, formats[f], o, d1, d2, trouble);
            ASSERT_TRUE(r);
            EXPECT_EQ(same[f], r.value());
            EXPECT_TRUE(printed[f] == o.str());
            EXPECT_GT(o.str().size(), 17000u * 10);
        }
    }
}

}  // namespace
