// The plans on records in memory against the plans that read the table files:
// the comparison's three queries, for every choice of compared fields, with
// names matched exactly and through a key that several names share, give the
// same table files byte for byte, and every query of a run ran in memory. The
// listings hold runs of equal keys whose folded order is not the stored order,
// many records sharing their sizes and times, blanks, a real size and bytes
// that are not UTF-8; one pair is large enough for the deletes to rebuild.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "host/qbe/qbe_exec.h"
#include "host/tables/table.h"
#include "host/tables/table_memo.h"
#include "temp_dir.h"

using namespace host;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

const char* const k_fields[] = {"Name", "Size", "Attributes", "Date", "Time"};

Layout listing_layout() {
    Layout l = file_list_layout();
    l.push_back({"NameKey", FieldType::Alpha, 255});
    l.push_back({"Moment", FieldType::Number, 0});
    return l;
}

std::string folded(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct Entry {
    std::string name;
    std::optional<double> size;
    const char* attributes;
    const char* date;
    const char* time;
};

void write_listing(const fs::path& file, std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    auto b = TableBuilder::create(file, listing_layout(), std::string("Name"));
    ASSERT_TRUE(b);
    b->keep_in_memory();
    auto text = [](const char* t) { return t ? Value(std::string(t)) : Value(std::monostate{}); };
    // The moment in whole seconds from the day of the month and the time.
    auto moment = [](const Entry& e) {
        if (!e.date || !e.time) return Value(std::monostate{});
        int h = 0, m = 0, sec = 0;
        std::sscanf(e.time, "%d:%d:%d", &h, &m, &sec);
        return Value(double(std::atoi(e.date + 8) * 86400 + h * 3600 + m * 60 + sec));
    };
    for (const auto& e : entries)
        ASSERT_TRUE(
            b->add({e.name, e.size ? Value(*e.size) : Value(std::monostate{}), text(e.attributes),
                    text(e.date), text(e.time), folded(e.name), moment(e)}));
    ASSERT_TRUE(b->commit());
}

// Two listings: `bulk` plain records beside the special ones.
void listings(const fs::path& dir, int bulk) {
    std::vector<Entry> one = {
        {"B1", 3, nullptr, "2024-01-02", "10:00:00"},  // "b1" twice, before "a1" as stored
        {"b1", 3, nullptr, "2024-01-02", "10:00:00"},
        {"a1", 2.5, "r", "2024-01-01", "10:00:00"},
        {"blank", std::nullopt, nullptr, nullptr, nullptr},
        {"\xff"
         "A",
         7, "h", "2024-01-03", "11:00:00"},
        {"one only", 9, nullptr, "2024-01-04", "12:00:00"},
        {"Zed", 4, nullptr, "2024-01-04", "12:00:00"},
        {"late", 5, nullptr, "2024-01-09", "01:00:00"},     // 3 s apart
        {"shifted", 6, nullptr, "2024-01-09", "05:00:00"},  // an hour and a second
    };
    std::vector<Entry> two = {
        {"b1", 3, nullptr, "2024-01-02", "10:00:00"},
        {"A1", 2.5, "r", "2024-01-01", "10:00:00"},
        {"blank", std::nullopt, nullptr, nullptr, nullptr},
        {"\xff"
         "a",
         7, "h", "2024-01-03", "11:00:01"},
        {"two only", 9, nullptr, "2024-01-04", "12:00:00"},
        {"zed", 4, "a", "2024-01-04", "12:00:00"},
        {"ZED", 4, nullptr, "2024-01-04", "12:00:00"},
        {"late", 5, nullptr, "2024-01-09", "01:00:03"},
        {"shifted", 6, nullptr, "2024-01-09", "06:00:01"},
    };
    static const char* const dates[] = {"2024-02-01", "2024-02-02", "2024-02-03"};
    static const char* const times[] = {"08:00:00", "09:00:00", "10:00:00", "11:00:00"};
    for (int i = 0; i < bulk; ++i) {
        char nm[32];
        std::snprintf(nm, sizeof nm, i % 40 ? "f%05d" : "F%05d", i);
        const Entry e{nm, double(i % 7), nullptr, dates[i % 3], times[i % 4]};
        one.push_back(e);
        if (i % 29 == 0) continue;  // only in one
        Entry f = e;
        if (i % 31 == 0) f.size = *f.size + 1;
        if (i % 37 == 0) f.time = "23:59:59";
        if (i % 41 == 0) f.name = folded(f.name);  // another case
        two.push_back(f);
    }
    write_listing(dir / "files1.db", one);
    write_listing(dir / "files2.db", two);
}

// The comparison's three queries for the fields in `mask` (bit i: k_fields[i]),
// names linked through NameKey when `name_key`; with a `band`, Date and Time
// are not linked and directory two's Moment is in the band of one's.
std::vector<std::string> queries(unsigned mask, bool name_key, const std::string& band = "") {
    const bool on_key = name_key && (mask & 1);
    const bool moment = !band.empty();
    const std::string header = std::string(" | ") + (on_key ? "NameKey | " : "") +
                               "Name | Size | Attributes | Date | Time |" +
                               (moment ? " Moment |" : "") + "\n";
    // `two`: the entries of a table of directory two.
    auto entries = [&](const char* check, bool two) {
        std::string s = on_key ? std::string(" ") + check + " _k |" : "";
        for (unsigned i = 0; i < 5; ++i) {
            const bool linked = (mask >> i & 1) && !(i == 0 && on_key) && !(moment && i >= 3);
            s += std::string(" ") + check + (linked ? " _f" + std::to_string(i) : "") + " |";
        }
        if (moment) s += std::string(" ") + check + " " + (two ? band : "_t") + " |";
        return s;
    };
    auto only = [&](const char* t, bool two) {
        return "Query\nANSWER: :work:answer.db\n\nFILE0.DB" + header + " |" + entries("", false) +
               "\n\n" + t + header + " delete |" + entries("", two) + "\n\nEndQuery\n";
    };
    return {"Query\nANSWER: :work:file0.db\n\nFILES1.DB" + header + " |" + entries("Check", false) +
                "\n\nFILES2.DB" + header + " |" + entries("", true) + "\n\nEndQuery\n",
            only("FILES1.DB", false), only("FILES2.DB", true)};
}

std::string choice_name(unsigned mask, bool name_key) {
    std::string s;
    for (unsigned i = 0; i < 5; ++i)
        if (mask >> i & 1) s += std::string(s.empty() ? "" : ",") + k_fields[i];
    return (s.empty() ? "none" : s) + (name_key ? " (names through NameKey)" : "");
}

std::map<std::string, std::string> files_of(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = read_file(e.path());
    return files;
}

// Runs the queries in `dir` (the memo on or off), returning each one's notes.
std::vector<std::vector<std::string>> run(const fs::path& dir, int bulk,
                                          const std::vector<std::string>& qs, bool memo_on) {
    memo::set_enabled(memo_on);
    listings(dir, bulk);
    std::vector<std::vector<std::string>> notes;
    for (const auto& q : qs) {
        std::vector<std::string> n;
        auto s = qbe::run_query(HostPaths(dir), q, &n);
        EXPECT_TRUE(s) << s.error().text() << "\n" << q;
        notes.push_back(n);
    }
    memo::set_enabled(true);
    return notes;
}

bool in_memory(const std::vector<std::string>& notes) {
    return notes.size() == 1 && notes[0].find(", in memory") != std::string::npos;
}

struct Listings {
    const char* name;
    int bulk;
    std::vector<unsigned> masks;  // the field choices run
};

std::vector<unsigned> every_choice() {
    std::vector<unsigned> all;
    for (unsigned mask = 0; mask < 32; ++mask) all.push_back(mask);
    return all;
}

class MemoryPlans : public testing::TestWithParam<Listings> {
  protected:
    void TearDown() override { memo::set_enabled(true); }
};

TEST_P(MemoryPlans, GiveTheFilesOfThePlansOnTheTablesForEveryFieldChoice) {
    const int bulk = GetParam().bulk;
    // Small tables are deleted from in place by the SQL plan unless the merge
    // plan applies; from 1,000 records on, a delete of most of them rebuilds.
    const bool large = bulk >= 1000;
    for (unsigned mask : GetParam().masks) {
        for (bool name_key : {false, true}) {
            if (name_key && !(mask & 1)) continue;
            SCOPED_TRACE(choice_name(mask, name_key));
            TempDir mem, files;
            const auto qs = queries(mask, name_key);
            const auto notes = run(mem.path(), bulk, qs, true);
            run(files.path(), bulk, qs, false);
            const auto a = files_of(mem.path()), b = files_of(files.path());
            ASSERT_EQ(a.size(), b.size());
            for (const auto& [name, bytes] : a) {
                ASSERT_TRUE(b.count(name)) << name;
                EXPECT_TRUE(bytes == b.at(name)) << name;
            }
            const bool linked_by_key = (mask & 1) != 0;
            EXPECT_TRUE(in_memory(notes[0])) << testing::PrintToString(notes[0]);
            for (std::size_t q = 1; q < 3; ++q)
                EXPECT_EQ(in_memory(notes[q]), large || linked_by_key)
                    << q << testing::PrintToString(notes[q]);
        }
    }
}

// Every choice on small listings; on large ones (whose deletes rebuild) none,
// size, date and time, name, the defaults and all five.
INSTANTIATE_TEST_SUITE_P(Choices, MemoryPlans,
                         testing::Values(Listings{"small", 300, every_choice()},
                                         Listings{"large", 12000, {0, 2, 24, 1, 27, 31}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Times within a window, or an hour apart: a band between the listings'
// moments, with no name linked, with sizes, and through a shared key. Each
// group of records sharing their linked values is searched in its sorted
// moments, however many records share a size.
TEST(MemoryPlans, BandsGiveTheFilesOfThePlansOnTheTables) {
    const std::string window = ">= _t - 2, <= _t + 2";
    const std::string hours =
        ">= _t - 3602, <= _t - 3598, or >= _t - 2, <= _t + 2, or >= _t + "
        "3598, <= _t + 3602";
    struct Case {
        const char* name;
        unsigned mask;
        bool name_key;
        std::string band;
        int bulk;
    } cases[] = {
        {"no link, a window", 0, false, window, 300},
        {"size, a window", 2, false, window, 300},
        {"size, hour shifts", 2, false, hours, 300},
        {"size and attributes, a window", 6, false, window, 300},
        {"names through NameKey and size, hour shifts", 3, true, hours, 300},
        {"size, a window, large", 2, false, window, 12000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir mem, files;
        const auto qs = queries(c.mask, c.name_key, c.band);
        const auto notes = run(mem.path(), c.bulk, qs, true);
        run(files.path(), c.bulk, qs, false);
        const auto a = files_of(mem.path()), b = files_of(files.path());
        ASSERT_EQ(a.size(), b.size());
        for (const auto& [name, bytes] : a) {
            ASSERT_TRUE(b.count(name)) << name;
            EXPECT_TRUE(bytes == b.at(name)) << name;
        }
        EXPECT_TRUE(in_memory(notes[0])) << testing::PrintToString(notes[0]);
        if (c.bulk >= 1000) {
            for (std::size_t q = 1; q < 3; ++q)
                EXPECT_TRUE(in_memory(notes[q])) << q << testing::PrintToString(notes[q]);
        }
        // Not vacuous: some records have partners and some have none.
        auto t = Table::open(files.path() / "file0.db");
        ASSERT_TRUE(t);
        const auto rows = t->rows();
        ASSERT_TRUE(rows);
        EXPECT_GT(rows->size(), 0u);
        EXPECT_LT(rows->size(), static_cast<std::size_t>(c.bulk + 9));
    }
}

// An answer without the drive's key: each distinct record once, in the order
// of its fields, as SQL's DISTINCT and ORDER BY give it, from memory too.
TEST(MemoryPlans, AnAnswerOfSharedValuesHoldsEachOnceInOrder) {
    const std::string q =
        "Query\nANSWER: :work:answer.db\n\n"
        "FILES1.DB | Time | Size | Date |\n | Check | Check _s | Check _d |\n\n"
        "FILES2.DB | Size | Date |\n | _s | _d |\n\nEndQuery\n";
    TempDir mem, files;
    const auto notes = run(mem.path(), 500, {q}, true);
    run(files.path(), 500, {q}, false);
    EXPECT_TRUE(in_memory(notes[0])) << testing::PrintToString(notes[0]);
    EXPECT_TRUE(read_file(mem.path() / "answer.db") == read_file(files.path() / "answer.db"));
    auto t = Table::open(files.path() / "answer.db");
    ASSERT_TRUE(t);
    auto rows = t->rows();
    ASSERT_TRUE(rows);
    // Not vacuous: 4 times by 7 sizes by 3 dates at most, and more records.
    EXPECT_GT(rows->size(), 20u);
    EXPECT_LE(rows->size(), 4u * 8 * 3 + 6);
}

}  // namespace
