// The trouble list.
#include "trouble.h"

#include <algorithm>
#include <tuple>

namespace host {

const char* side_name(int side) { return side == 1 ? "one" : side == 2 ? "two" : ""; }

std::string trouble_summary(const std::vector<Trouble>& items, std::size_t few) {
    const std::size_t n = items.size();
    const bool subtrees =
        std::all_of(items.begin(), items.end(), [](const Trouble& t) { return t.subtree; });
    const std::size_t folded = static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [](const Trouble& t) { return t.folded; }));
    std::string s;
    if (subtrees)
        s = (n == 1 ? std::string("1 directory") : std::to_string(n) + " directories") +
            " could not be read, so what lies beneath " + (n == 1 ? "it" : "them") +
            " was not compared:";
    else if (folded == n)
        s = (n == 1 ? std::string("1 name folds") : std::to_string(n) + " names fold") +
            " together with another name of the same directory:";
    else
        s = (n == 1 ? std::string("1 entry") : std::to_string(n) + " entries") +
            (folded ? " could not be compared, or fold together with another name:"
                    : " could not be compared:");
    for (std::size_t i = 0; i < n && i < few; ++i) {
        const Trouble& t = items[i];
        s += "\n";
        if (t.side) s += std::string(side_name(t.side)) + ": ";
        s += t.name + " (" + t.reason + ")";
    }
    if (n > few) s += "\n... and " + std::to_string(n - few) + " more";
    return s;
}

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
