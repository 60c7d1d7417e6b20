// The host's trouble list: what a run could not examine or compare (a file
// whose content cannot be read), kept so that every front end can say so
// after the run instead of passing it off as "same".
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace host {

struct Trouble {
    int side = 0;        // 1 or 2: which compared directory; 0 for neither
    std::string name;    // the entry's Name
    std::string reason;  // why, for the user ("permission denied")
    // The entries beneath `name` are missing from the listing.
    bool subtree = false;

    bool operator==(const Trouble&) const = default;
};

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

  private:
    mutable std::mutex mutex_;
    std::vector<Trouble> items_;
};

}  // namespace host
