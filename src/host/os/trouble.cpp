// The trouble list.
#include "trouble.h"

#include <algorithm>
#include <tuple>

namespace host {

const char* side_name(int side) { return side == 1 ? "one" : side == 2 ? "two" : ""; }

namespace {

struct Kinds {
    std::size_t subtrees = 0, folded = 0, entries = 0;
};

Kinds kinds_of(const std::vector<Trouble>& items) {
    Kinds k;
    for (const auto& t : items) {
        if (t.subtree)
            ++k.subtrees;
        else if (t.folded)
            ++k.folded;
        else
            ++k.entries;
    }
    return k;
}

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string not_compared_text(const std::vector<Trouble>& items) {
    const Kinds k = kinds_of(items);
    std::string s;
    auto add = [&s](const std::string& part) { s += (s.empty() ? "" : ", ") + part; };
    if (k.subtrees)
        add(counted(k.subtrees, "sub-directory", "sub-directories") +
            " (unreadable, with all beneath)");
    if (k.entries) add(counted(k.entries, "entry", "entries"));
    if (k.folded)
        add(counted(k.folded, "name that folds", "names that fold") + " together with another");
    return s;
}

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
    else if (folded == 0 && kinds_of(items).subtrees == 0)
        s = (n == 1 ? std::string("1 entry") : std::to_string(n) + " entries") +
            " could not be compared:";
    else
        // A sub-directory stands for all that lies beneath it, not for one entry.
        s = "Not compared: " + not_compared_text(items) + ":";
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
