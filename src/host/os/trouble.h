// The host's trouble list: what a run could not examine or compare, kept so
// that every front end can say so after the run instead of passing it off as
// "same". Listings add the directories they could not read; anything else that
// cannot be examined (a file whose content cannot be read, an entry that cannot
// be stated) goes into the same list.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace host {

struct Trouble {
    int side = 0;        // 1 or 2: which compared directory; 0 for neither
    std::string name;    // the entry's relative name ("photos/private")
    std::string reason;  // why, for the user ("Permission denied")
    // The entries beneath `name` are missing from the listing, so that sub-tree
    // was not compared (the other side's copy of it is left out too).
    bool subtree = false;
    // `name` and other names of its side fold to one under the comparison's
    // name matching (nocase, nfc). Each of them was compared; but they cannot
    // all stand for the one entry of that name on the other side (a copy onto
    // a drive that folds names keeps one), so the sides count as different.
    bool folded = false;

    bool operator==(const Trouble&) const = default;
};

// "one", "two", or "" for side 0.
const char* side_name(int side);

// A few lines for a box after a run: the count, then the first `few`
// entries as "one: photos/private (Permission denied)", then how many more.
std::string trouble_summary(const std::vector<Trouble>& items, std::size_t few = 5);

// What was not compared, counted by kind for one line ("2 sub-directories
// (unreadable), 1 entry, 3 names that fold together"); "" when nothing.
std::string not_compared_text(const std::vector<Trouble>& items);

// Safe to add to from several threads at once.
class TroubleList {
  public:
    TroubleList() = default;
    TroubleList(const TroubleList& o) : items_(o.items()) {}
    TroubleList& operator=(const TroubleList& o) {
        auto copy = o.items();
        std::lock_guard lock(mutex_);
        items_ = std::move(copy);
        return *this;
    }

    void add(Trouble t);
    void clear();
    bool empty() const;
    std::size_t size() const;
    // In the order of side, then name (byte order), then reason.
    std::vector<Trouble> items() const;
    // The names of the sub-trees of `side` that were not compared.
    std::vector<std::string> subtrees(int side) const;

  private:
    mutable std::mutex mutex_;
    std::vector<Trouble> items_;
};

}  // namespace host
