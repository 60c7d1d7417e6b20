// The changed and moved lists derived from two only-lists: every field's
// letter, name rules, one-to-one pairing, and how ties among moves go.
#include "compare/changes.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

using namespace dircomp;

namespace {

// The tests hand small lists of entries, built in memory, to derive_changes and check which pairs
// come back as changed, which as moved, and which entries stay unpaired. Pairs are reported as
// indexes into the two lists, so each test keeps its lists alive and in order, and moves() turns
// the indexes back into names. The chosen fields decide what is compared, the optional name match
// decides how names are keyed, and an optional reader lets moves be settled by content instead of
// by fields alone.
OnlyEntry entry(std::string name, std::string size = "1", std::string date = "2024-01-01",
                std::string time = "10:00:00", std::string attributes = "") {
    OnlyEntry e;
    e.text[OnlyEntry::Name] = std::move(name);
    e.text[OnlyEntry::Size] = std::move(size);
    e.text[OnlyEntry::Attributes] = std::move(attributes);
    // Tested on the stored text, since the parameter has already been moved from. An entry built
    // without attributes is thereby marked blank, not just given an empty string.
    e.blank[OnlyEntry::Attributes] = e.text[OnlyEntry::Attributes].empty();
    e.text[OnlyEntry::Date] = std::move(date);
    e.text[OnlyEntry::Time] = std::move(time);
    return e;
}

const CompareFields k_all{"Name", "Size", "Attributes", "Date", "Time"};
// An empty string leaves a field out of the comparison, so with these choices two entries that
// differ in attributes alone do not differ.
const CompareFields k_defaults{"Name", "Size", "", "Date", "Time"};

// "one -> two" for every move, to compare whole results.
std::vector<std::string> moves(const Changes& c, const std::vector<OnlyEntry>& one,
                               const std::vector<OnlyEntry>& two) {
    // The strings come out in the order of c.moved, so comparing whole results pins the order of
    // the moves as well as their partners. The lists must be the ones given to derive_changes, or
    // the indexes name other entries.
    std::vector<std::string> out;
    for (const auto& m : c.moved)
        out.push_back(one[m.one].text[OnlyEntry::Name] + " -> " + two[m.two].text[OnlyEntry::Name]);
    return out;
}

struct LetterCase {
    const char* what;
    // Has to be named "a" like the fixed entry of list one, because a pair is found by name before
    // its fields are looked at.
    OnlyEntry two;
    CompareFields fields;
    // The letters stand in field order, size, attributes, date, time, and not in the order of any
    // change: all four together read "sadt".
    const char* differs;
};

class ChangedLetters : public ::testing::TestWithParam<LetterCase> {};

TEST_P(ChangedLetters, NameTheFieldsThatDiffer) {
    const auto& c = GetParam();
    // The fixed side has size 1, date 2024-01-01, time 10:00:00 and no attributes, so each case
    // only spells out where it departs from that.
    const std::vector<OnlyEntry> one = {entry("a")}, two = {c.two};
    const Changes got = derive_changes(one, two, c.fields, std::nullopt);
    // An assertion and not an expectation, since the next line reads element 0.
    ASSERT_EQ(got.changed.size(), 1u);
    EXPECT_EQ(got.changed[0].differs, c.differs);
    EXPECT_TRUE(got.moved.empty());
}

CompareFields with_content(CompareFields f) {
    // f is a copy, so the shared constants stay without the content field.
    f.xcontent = "Content";
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedLetters,
    ::testing::Values(
        LetterCase{"size", entry("a", "2"), k_all, "s"},
        LetterCase{"attributes", entry("a", "1", "2024-01-01", "10:00:00", "r"), k_all, "a"},
        LetterCase{"date", entry("a", "1", "2024-01-02"), k_all, "d"},
        LetterCase{"time", entry("a", "1", "2024-01-01", "10:00:01"), k_all, "t"},
        LetterCase{"every field", entry("a", "2", "2024-01-02", "11:00:00", "r"), k_all, "sadt"},
        // Only what is compared counts: the attributes differ but are not ticked.
        LetterCase{"unticked field", entry("a", "2", "2024-01-01", "10:00:00", "r"), k_defaults,
                   "s"},
        // The same fields yet in the only-lists: the contents differed.
        LetterCase{"content", entry("a"), with_content(k_defaults), "c"}),
    [](const auto& info) {
        // Test names in gtest may hold only letters, digits and underscores and must differ within
        // the suite: "every field" becomes "every_field".
        std::string n = info.param.what;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST(Changes, AllTimesChangedShowEachEntryOnceAsChanged) {
    std::vector<OnlyEntry> one, two;
    for (int i = 0; i < 50; ++i) {
        // All fifty entries of a side share size, date and time, so only the name can lead to the
        // right partner. The date differs between the sides, which gives "d" for each pair.
        one.push_back(entry("include/f" + std::to_string(i) + ".h", "10", "2024-01-01"));
        two.push_back(entry("include/f" + std::to_string(i) + ".h", "10", "2024-02-01"));
    }
    const Changes c = derive_changes(one, two, k_defaults, std::nullopt);
    ASSERT_EQ(c.changed.size(), 50u);
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(c.changed[i].one, i);
        EXPECT_EQ(c.changed[i].two, i);
        EXPECT_EQ(c.changed[i].differs, "d");
    }
    EXPECT_TRUE(c.moved.empty());  // every entry is paired already
}

TEST(Changes, NamesPairByTheirKeyAndOnlyOnce) {
    // Under nocase, A.TXT and a.txt are one name; the second a.TXT of one has
    // no partner left.
    const std::vector<OnlyEntry> one = {entry("A.TXT"), entry("a.TXT", "5", "2023-01-01")};
    const std::vector<OnlyEntry> two = {entry("a.txt", "2")};
    // The first entry in list order takes the partner: index 0 pairs with a.txt, sizes 1 and 2,
    // and index 1 finds it taken.
    const Changes loose = derive_changes(one, two, k_defaults, host::NameMatch::NoCase);
    ASSERT_EQ(loose.changed.size(), 1u);
    EXPECT_EQ(loose.changed[0].one, 0u);
    EXPECT_FALSE(loose.paired_one[1]);
    // Without a name match names are compared exactly, and neither A.TXT nor a.TXT equals a.txt.
    const Changes exact = derive_changes(one, two, k_defaults, std::nullopt);
    EXPECT_TRUE(exact.changed.empty());
}

TEST(Changes, WithoutNamesNothingIsPaired) {
    const std::vector<OnlyEntry> one = {entry("a")}, two = {entry("a", "2")};
    const Changes c = derive_changes(one, two, {"", "Size", "", "Date", "Time"}, std::nullopt);
    EXPECT_TRUE(c.changed.empty());
    EXPECT_TRUE(c.moved.empty());
}

TEST(Moves, AUniqueMatchAcrossDirectoriesIsAMove) {
    const std::vector<OnlyEntry> one = {entry("photos/2023/a.jpg", "100"), entry("x", "7")};
    // x and y share date and time but have sizes 7 and 8, so they must stay apart while the two
    // entries of size 100 pair up.
    const std::vector<OnlyEntry> two = {entry("archive/a-renamed.jpg", "100"), entry("y", "8")};
    const Changes c = derive_changes(one, two, k_defaults, std::nullopt);
    EXPECT_EQ(moves(c, one, two),
              std::vector<std::string>{"photos/2023/a.jpg -> archive/a-renamed.jpg"});
    EXPECT_EQ(c.ambiguous, 0u);
    // The paired flags run parallel to the lists: index 1 is x on one side and y on the other.
    EXPECT_FALSE(c.paired_one[1]);
    EXPECT_FALSE(c.paired_two[1]);
}

TEST(Moves, ChangedArePairedFirstAndDirectoriesNeverMove) {
    // "b" is changed (size), so it cannot be the move of "a"; the directories
    // agree on every field but are not moves.
    const std::vector<OnlyEntry> one = {entry("a", "3"), entry("b", "1"),
                                        entry("d1", "0", "2024-01-01", "10:00:00", "d")};
    // By fields alone this b, of size 3, would suit a. The pairing by name claims it first, with
    // the b of size 1.
    const std::vector<OnlyEntry> two = {entry("b", "3"),
                                        entry("d2", "0", "2024-01-01", "10:00:00", "d")};
    const Changes c = derive_changes(one, two, k_defaults, std::nullopt);
    ASSERT_EQ(c.changed.size(), 1u);
    EXPECT_TRUE(c.moved.empty());
}

TEST(Moves, TiesGoToTheNearestPathThenTheFirstNameAndAreCounted) {
    // No entry sets its own size or times, so every entry of two is a candidate for both of these
    // by fields, and only path and name can decide.
    const std::vector<OnlyEntry> one = {entry("a/b/x"), entry("top")};
    const std::vector<OnlyEntry> two = {entry("far/away/deep/y"), entry("a/b/z"), entry("a/b/y"),
                                        entry("q")};
    const Changes c = derive_changes(one, two, k_defaults, std::nullopt);
    // a/b/x: a/b/y and a/b/z are nearest, y first; top: q (0 apart) before
    // the rest.
    EXPECT_EQ(moves(c, one, two), (std::vector<std::string>{"a/b/x -> a/b/y", "top -> q"}));
    // Counts the moves that had a choice, not the spare candidates: a/b/x chose among four, top
    // among the three left over.
    EXPECT_EQ(c.ambiguous, 2u);
}

TEST(Moves, ContentComparedMovesNeedTheSameSize) {
    // Contents imply the size; with the content field ticked alone beside the
    // name, the size still has to agree.
    CompareFields f{"Name", "Size", "", "", ""};
    f.xcontent = "Content";
    // b comes first both in the list and by name, so a match that overlooked the size would take
    // it instead of c.
    const std::vector<OnlyEntry> one = {entry("a", "5")}, two = {entry("b", "6"), entry("c", "5")};
    const Changes c = derive_changes(one, two, f, std::nullopt);
    EXPECT_EQ(moves(c, one, two), std::vector<std::string>{"a -> c"});
}

// Moves confirmed by content, through a reader that hands out the contents
// below and records what it was asked for.
TEST(Moves, ByContentReadsOnlyTheCandidatesAndPairsWhatAgrees) {
    struct Case {
        const char* what;
        std::vector<OnlyEntry> one, two;
        std::map<std::string, std::string> bytes;  // name: content ("" cannot be read)
        std::vector<std::string> moves;
        // A refuted entry had candidates by fields, but their contents all differed. An unreadable
        // file counts as neither moved nor refuted, and a choice that the contents narrow down to
        // one is not ambiguous.
        std::size_t ambiguous, refuted;
        // Compared as a whole set, so a file read needlessly fails the case just as a missing one
        // does. "lonely" and "other" match nothing by size and must not be asked for.
        std::set<std::string> read;  // the names the reader was given
    } cases[] = {
        {"confirmed across directories",
         {entry("photos/2023/a.jpg", "100"), entry("lonely", "9")},
         {entry("archive/b.jpg", "100"), entry("other", "8")},
         {{"photos/2023/a.jpg", "A"}, {"archive/b.jpg", "A"}},
         {"photos/2023/a.jpg -> archive/b.jpg"},
         0,
         0,
         {"photos/2023/a.jpg", "archive/b.jpg"}},
        {"refuted: same size and time, other bytes",
         {entry("a", "100")},
         {entry("b", "100")},
         {{"a", "A"}, {"b", "B"}},
         {},
         0,
         1,
         {"a", "b"}},
        {"of two candidates by fields, the one with the same bytes, however far",
         {entry("x/a", "5")},
         {entry("x/near", "5"), entry("far/away/b", "5")},
         {{"x/a", "A"}, {"x/near", "N"}, {"far/away/b", "A"}},
         {"x/a -> far/away/b"},
         0,
         0,
         {"x/a", "x/near", "far/away/b"}},
        {"ambiguous among equal contents: the nearest",
         {entry("x/a", "5")},
         {entry("far/b", "5"), entry("x/c", "5")},
         {{"x/a", "A"}, {"far/b", "A"}, {"x/c", "A"}},
         {"x/a -> x/c"},
         1,
         0,
         {"x/a", "far/b", "x/c"}},
        {"a file that cannot be read does not move",
         {entry("a", "5")},
         {entry("b", "5")},
         {{"a", ""}, {"b", "A"}},
         {},
         0,
         0,
         {"a", "b"}},
    };
    for (const auto& c : cases) {
        std::set<std::string> read;
        MoveContents reader = [&](const std::array<std::vector<std::string>, 2>& names)
            -> host::Result<std::array<std::vector<std::string>, 2>> {
            std::array<std::vector<std::string>, 2> out;
            for (std::size_t s = 0; s < 2; ++s)
                for (const auto& n : names[s]) {
                    // insert reports false for a name already seen, over all calls within the
                    // case. This relies on the names being distinct across both sides.
                    EXPECT_TRUE(read.insert(n).second) << c.what << ": " << n << " read twice";
                    // The contents answer the names position by position. at() throws for a name
                    // without an entry in bytes, so a request outside the prepared candidates
                    // cannot pass unnoticed.
                    out[s].push_back(c.bytes.at(n));
                }
            return out;
        };
        // k_defaults does not name the content field; it is the reader passed here that makes the
        // moves go by content.
        const Changes got = derive_changes(c.one, c.two, k_defaults, std::nullopt, reader);
        EXPECT_TRUE(got.by_content) << c.what;
        EXPECT_EQ(moves(got, c.one, c.two), c.moves) << c.what;
        EXPECT_EQ(got.ambiguous, c.ambiguous) << c.what;
        EXPECT_EQ(got.refuted, c.refuted) << c.what;
        EXPECT_EQ(read, c.read) << c.what;
    }
    // A reader that fails (stopped) moves nothing, and says why.
    const std::vector<OnlyEntry> one = {entry("a")}, two = {entry("b")};
    // a and b agree on every compared field and would be a move without a reader. A failed read
    // must not fall back to that weaker answer.
    const Changes failed =
        derive_changes(one, two, k_defaults, std::nullopt,
                       [](const std::array<std::vector<std::string>, 2>&)
                           -> host::Result<std::array<std::vector<std::string>, 2>> {
                           return host::Error{"Cannot read", "stopped"};
                       });
    EXPECT_FALSE(failed.status);
    EXPECT_TRUE(failed.moved.empty());
}

}  // namespace
