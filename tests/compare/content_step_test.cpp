// The content step on real listings: which entries are read, the Content
// field both tables get, and what becomes of entries that cannot be read.
#include "compare/content_step.h"

#include <map>

#include <gtest/gtest.h>

#include "fixture_dirs.h"
#include "host/listing/filesystem.h"
#include "host/tables/index.h"
#include "host/tables/setup.h"
#include "host/tables/table.h"

using namespace dircomp;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The five texts stand in the order Name, Size, Attributes, Date, Time. The empty third one leaves
// attributes out, so two entries that differ only there still count as possible partners.
const CompareFields k_defaults{"Name", "Size", "", "Date", "Time"};

class ContentStepTest : public ::testing::Test {
  protected:
    // Lists both directories into the working directory's tables, as the run does.
    void list(bool whole_trees = false) {
        // Whole trees give names with their path, such as "sub/f0", where a plain listing stops at
        // the first level. ASSERT_TRUE leaves only this helper when it fails, so the body of the
        // calling test still goes on.
        host::Filesystem fs_(env.paths);
        host::ListingOptions o;
        o.whole_trees = whole_trees;
        ASSERT_TRUE(fs_.set_options(o));
        ASSERT_TRUE(fs_.enumfilelist((tmp / "a").string() + "\\*.*", ":work:files1.db"));
        ASSERT_TRUE(fs_.enumfilelist((tmp / "b").string() + "\\*.*", ":work:files2.db"));
    }
    // The cache is off so that files_read counts real reads and does not depend on earlier runs.
    // Trouble with single entries comes back inside the result; only a failure of the whole step
    // makes r false, and then an empty result is returned so that the caller does not touch a
    // missing value.
    ContentStepResult step(const CompareFields& f) {
        host::ContentOptions o;
        o.use_cache = false;
        auto r = add_content_fields(env, f, tmp / "a", tmp / "b", o);
        EXPECT_TRUE(r) << r.error().text();
        return r ? r.value() : ContentStepResult{};
    }
    // Name -> Content of a table, "<blank>" for blank.
    std::map<std::string, std::string> contents(const char* table) {
        // Blank becomes the text "<blank>" so that a test can tell it from a name the table lacks:
        // operator[] on the returned map gives "" for such a name.
        std::map<std::string, std::string> out;
        auto t = host::Table::open(*env.paths.resolve_file(table));
        EXPECT_TRUE(t);
        if (!t) return out;
        // The index counts from zero, so 5 means Content was added behind Name, Size, Attributes,
        // Date and Time. The key is checked as well, because adding the field must not cost the
        // table its key.
        const int c = t->field_index("Content");
        EXPECT_EQ(c, 5) << "Content is the sixth field";
        EXPECT_EQ(t->key(), std::optional<std::string>("Name")) << "the table stays keyed";
        for (auto& r : t->rows().value()) {
            const auto& v = r[static_cast<std::size_t>(c)];
            out[std::get<std::string>(r[0])] =
                host::is_blank(v) ? "<blank>" : std::get<std::string>(v);
        }
        return out;
    }

    // The working directory lies beside "a" and "b", not inside them, so the tables written there
    // never turn up in the listings under test.
    TempDir tmp;
    host::Env env;
    void SetUp() override {
        fs::create_directories(tmp / "work");
        env.paths = host::HostPaths(tmp / "work");
    }
};

}  // namespace

TEST(ContentCandidatesTest, OnlyEntriesWithAPossiblePartnerOnTheOtherFields) {
    using host::Value;
    const host::Layout& l = host::file_list_layout();
    // Attributes stay blank and the time is the same everywhere, so only name, size and date can
    // decide whether two of these rows pair.
    auto row = [](std::string name, Value size, Value date) {
        return host::Row{Value(std::move(name)), size, Value{}, date,
                         Value(std::string("12:00:00"))};
    };
    const std::vector<host::Row> one = {
        row("a", 10.0, std::string("2024-01-01")), row("b", 10.0, std::string("2024-01-02")),
        row("c", 20.0, std::string("2024-01-01")), row("d", Value{}, Value{})};
    // Against the first list, "a" is identical, "b" differs only in size (10 and 11), "c" and "x"
    // differ only in name, and "d" is blank in size and date on both sides, which must count as
    // agreement.
    const std::vector<host::Row> two = {
        row("a", 10.0, std::string("2024-01-01")), row("b", 11.0, std::string("2024-01-02")),
        row("x", 20.0, std::string("2024-01-01")), row("d", Value{}, Value{})};
    // The two vectors run parallel to the rows. Size takes part even where it is not ticked, since
    // equal contents need equal sizes. With the date alone, "c" pairs with "x" because both have
    // 2024-01-01 and 20 although their names differ, while "b" fails on 10 against 11.
    struct Case {
        const char* name;
        CompareFields fields;
        std::vector<bool> one, two;
    } cases[] = {
        {"name, size, date and time",
         k_defaults,
         {true, false, false, true},
         {true, false, false, true}},
        {"content alone: size decides", {}, {true, true, true, true}, {true, false, true, true}},
        {"name and content",
         {"Name", "", "", "", ""},
         {true, false, false, true},
         {true, false, false, true}},
        {"date: b's date is only in one",
         {"", "", "", "Date", ""},
         {true, false, true, true},
         {true, false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = content_candidates(l, one, l, two, candidate_fields(c.fields));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->one, c.one);
        EXPECT_EQ(r->two, c.two);
    }
}

TEST_F(ContentStepTest, OnlyCandidatesAreReadAndBothTablesGetContent) {
    // Equal twins, a damaged copy (one byte, same size and time), new files on
    // one side only and sizes that differ: only twins and the damaged copy are
    // worth reading.
    make_entries(tmp / "a", {{"twin", 100},
                             {"damaged", 100},
                             {"bigger", 5},
                             {"new1", 7},
                             {"sub", 0, 1700000000, true}});
    make_entries(tmp / "b", {{"twin", 100},
                             {"damaged", 100},
                             {"bigger", 6},
                             {"new2", 7},
                             {"sub", 0, 1700000000, true}});
    // 49 + 1 + 50 characters keep the size at 100. Writing moves the modification time, so it is
    // set back to 1700000000 afterwards; otherwise the date and time would already rule the pair
    // out and the file would not be read.
    write_file(tmp / "b" / "damaged", std::string(49, 'x') + "y" + std::string(50, 'x'));
    struct timespec ts[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, (tmp / "b" / "damaged").c_str(), ts, 0);
    // The listing has to come after the last change to the files, since the step takes its sizes
    // and times from the tables.
    list();
    auto r = step(k_defaults);
    EXPECT_TRUE(r.trouble.empty());
    // Two names on two sides make four. "sub" pairs too but gets a fixed text without counting as
    // a file read, "bigger" fails on 5 against 6, and "new1" and "new2" share the size 7 but not
    // the name.
    EXPECT_EQ(r.hashing.files_read, 4u) << "twin and damaged on each side";
    const std::string same = host::hash_hex(host::hash_bytes(std::string(100, 'x').data(), 100));
    auto one = contents(":work:files1.db");
    auto two = contents(":work:files2.db");
    EXPECT_EQ(one["twin"], same);
    EXPECT_EQ(two["twin"], same);
    EXPECT_EQ(one["damaged"], same);
    EXPECT_NE(two["damaged"], same);
    EXPECT_EQ(one["sub"], "directory");
    EXPECT_EQ(one["bigger"], "<blank>");
    EXPECT_EQ(one["new1"], "<blank>");
    EXPECT_EQ(two["new2"], "<blank>");
}

TEST_F(ContentStepTest, AllSizesDifferentReadsNothing) {
    make_entries(tmp / "a", {{"x", 1}, {"y", 2}});
    make_entries(tmp / "b", {{"x", 3}, {"y", 4}});
    list();
    // With no field ticked only the size is left to compare, and neither 1 nor 2 occurs among 3
    // and 4.
    EXPECT_EQ(step({"", "", "", "", ""}).hashing.files_read, 0u);
}

TEST_F(ContentStepTest, UnreadableEntriesMatchNothingAndAreTrouble) {
    // Both sides lose "gone" after the listing: two blanks would agree, the
    // texts given instead must not.
    make_entries(tmp / "a", {{"gone", 10}, {"ok", 3}});
    make_entries(tmp / "b", {{"gone", 10}, {"ok", 3}});
    list();
    // The files go after the listing, so the tables still hold both as equal candidates and the
    // step only finds out when it tries to read them.
    fs::remove(tmp / "a" / "gone");
    fs::remove(tmp / "b" / "gone");
    auto r = step(k_defaults);
    // The first member of a Trouble is the number of the side, and side one is reported before
    // side two.
    ASSERT_EQ(r.trouble.size(), 2u);
    EXPECT_EQ(r.trouble[0], (host::Trouble{1, "gone", "It no longer exists"}));
    EXPECT_EQ(r.trouble[1], (host::Trouble{2, "gone", "It no longer exists"}));
    auto one = contents(":work:files1.db");
    auto two = contents(":work:files2.db");
    // The text given to an unreadable entry carries its side number, as "unreadable 1 " does in
    // the next test, so the two sides cannot agree by accident.
    EXPECT_NE(one["gone"], two["gone"]);
    EXPECT_NE(one["gone"], "<blank>");
    EXPECT_EQ(one["ok"], two["ok"]);
}

// A directory gone between the listing and the reading is one fault of its
// sub-tree, not one of each entry beneath it; a file gone from a directory
// still there is its own.
TEST_F(ContentStepTest, ADirectoryGoneSinceTheListingIsOneTroubleForItsSubTree) {
    for (const char* side : {"a", "b"})
        make_entries(tmp / side, {{"lone", 4},
                                  {"sub/f0", 5},
                                  {"sub/f1", 5},
                                  {"sub/deeper/f2", 5},
                                  {"kept/f3", 6},
                                  {"kept/gone", 7}});
    list(true);
    fs::remove_all(tmp / "a" / "sub");
    fs::remove(tmp / "a" / "lone");
    fs::remove(tmp / "a" / "kept" / "gone");
    auto r = step(k_defaults);
    // The directory entry "sub" itself is said with its sub-tree.
    const std::vector<host::Trouble> expected = {
        {1, "kept/gone", "It no longer exists"},
        {1, "lone", "It no longer exists"},
        {1, "sub",
         "cannot compare the contents of 4 entries beneath it (first deeper): It no longer "
         "exists"}};
    EXPECT_EQ(r.trouble, expected);
    auto one = contents(":work:files1.db");
    EXPECT_TRUE(one["sub/f0"].starts_with("unreadable 1 ")) << "it matches nothing all the same";
    EXPECT_EQ(one["kept/f3"], contents(":work:files2.db")["kept/f3"]);
}
