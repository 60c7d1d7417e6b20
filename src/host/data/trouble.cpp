// The trouble list.
#include "trouble.h"

#include <algorithm>
#include <tuple>

namespace host {

void TroubleList::add(Trouble t) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(t));
}

void TroubleList::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

bool TroubleList::empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
}

std::size_t TroubleList::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::vector<Trouble> TroubleList::items() const {
    std::vector<Trouble> out;
    {
        // The lock covers only the copy, so threads adding trouble do not wait for the sort below.
        std::lock_guard lock(mutex_);
        out = items_;
    }
    // Entries that differ only in subtree compare equal and keep their stored order; side 0,
    // neither directory, comes before 1 and 2.
    std::stable_sort(out.begin(), out.end(), [](const Trouble& a, const Trouble& b) {
        return std::tie(a.side, a.name, a.reason) < std::tie(b.side, b.name, b.reason);
    });
    return out;
}

}  // namespace host
