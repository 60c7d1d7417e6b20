// The trouble list.
#include "trouble.h"

#include <algorithm>
#include <tuple>

namespace host {

const char* side_name(int side) { return side == 1 ? "one" : side == 2 ? "two" : ""; }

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
        std::lock_guard lock(mutex_);
        out = items_;
    }
    std::sort(out.begin(), out.end(), [](const Trouble& a, const Trouble& b) {
        return std::tie(a.side, a.name, a.reason) < std::tie(b.side, b.name, b.reason);
    });
    return out;
}

std::vector<std::string> TroubleList::subtrees(int side) const {
    std::vector<std::string> out;
    for (const auto& t : items())
        if (t.side == side && t.subtree) out.push_back(t.name);
    return out;
}

}  // namespace host
