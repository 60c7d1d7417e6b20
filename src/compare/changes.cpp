// The changed and moved lists of a run, from its only-lists.
#include "changes.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace dircomp {

namespace {

// The directories of a relative path, for the distance between two.
std::vector<std::string_view> directories(std::string_view path) {
    std::vector<std::string_view> out;
    const std::size_t end = path.rfind('/');
    if (end == std::string_view::npos) return out;
    std::size_t at = 0;
    while (at < end) {
        const std::size_t slash = path.find('/', at);
        out.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

std::size_t distance(std::string_view a, std::string_view b) {
    const auto da = directories(a), db = directories(b);
    std::size_t common = 0;
    while (common < da.size() && common < db.size() && da[common] == db[common]) ++common;
    return da.size() + db.size() - 2 * common;
}

bool same(const OnlyEntry& a, const OnlyEntry& b, int k) {
    return a.blank[k] == b.blank[k] && a.text[k] == b.text[k];
}

// A move's candidates beyond this many are not looked at for the nearest.
constexpr std::size_t k_max_candidates = 4096;

}  // namespace

Changes derive_changes(const std::vector<OnlyEntry>& one, const std::vector<OnlyEntry>& two,
                       const CompareFields& fields, std::optional<host::NameMatch> names) {
    Changes c;
    c.paired_one.assign(one.size(), false);
    c.paired_two.assign(two.size(), false);
    if (fields.xname.empty()) return c;  // without names there is nothing to pair by

    const struct {
        const std::string* ticked;
        OnlyEntry::Field field;
        char letter;
    } k_letters[] = {
        {&fields.xsize, OnlyEntry::Size, 's'},
        {&fields.xattributes, OnlyEntry::Attributes, 'a'},
        {&fields.xdate, OnlyEntry::Date, 'd'},
        {&fields.xtime, OnlyEntry::Time, 't'},
    };
    const bool content = !fields.xcontent.empty();

    auto key = [&](const OnlyEntry& e) {
        return names ? host::name_key(e.text[OnlyEntry::Name], *names) : e.text[OnlyEntry::Name];
    };
    {
        std::unordered_map<std::string, std::vector<std::size_t>> by_name;
        by_name.reserve(two.size());
        for (std::size_t j = 0; j < two.size(); ++j) by_name[key(two[j])].push_back(j);
        std::unordered_map<std::string, std::size_t> taken;  // per key, how many are used
        for (std::size_t i = 0; i < one.size(); ++i) {
            auto it = by_name.find(key(one[i]));
            if (it == by_name.end()) continue;
            std::size_t& used = taken[it->first];
            if (used == it->second.size()) continue;
            const std::size_t j = it->second[used++];
            std::string differs;
            for (const auto& l : k_letters)
                if (!l.ticked->empty() && !same(one[i], two[j], l.field)) differs += l.letter;
            if (content && differs.empty()) differs = "c";
            c.changed.push_back({i, j, std::move(differs)});
            c.paired_one[i] = c.paired_two[j] = true;
        }
    }

    // Moves: what agrees on the compared fields other than the name. With no
    // such field every entry would agree with every other.
    bool any = false;
    for (const auto& l : k_letters) any = any || !l.ticked->empty();
    if (!any) return c;
    auto fields_key = [&](const OnlyEntry& e) {
        std::string k;
        for (const auto& l : k_letters)
            if (!l.ticked->empty()) {
                k += e.blank[l.field] ? '\1' : '\2';
                k += e.text[l.field];
                k += '\0';
            }
        return k;
    };
    auto directory = [](const OnlyEntry& e) {
        return e.text[OnlyEntry::Attributes].find('d') != std::string::npos;
    };
    std::unordered_map<std::string, std::vector<std::size_t>> by_fields;
    for (std::size_t j = 0; j < two.size(); ++j)
        if (!c.paired_two[j] && !directory(two[j])) by_fields[fields_key(two[j])].push_back(j);
    for (std::size_t i = 0; i < one.size(); ++i) {
        if (c.paired_one[i] || directory(one[i])) continue;
        auto it = by_fields.find(fields_key(one[i]));
        if (it == by_fields.end() || it->second.empty()) continue;
        std::vector<std::size_t>& cand = it->second;
        std::size_t best = 0;
        if (cand.size() > 1) {
            ++c.ambiguous;
            const std::string& name = one[i].text[OnlyEntry::Name];
            std::size_t best_distance = distance(name, two[cand[0]].text[OnlyEntry::Name]);
            const std::size_t n = std::min(cand.size(), k_max_candidates);
            for (std::size_t k = 1; k < n; ++k) {
                const std::string& other = two[cand[k]].text[OnlyEntry::Name];
                const std::size_t d = distance(name, other);
                if (d < best_distance ||
                    (d == best_distance && other < two[cand[best]].text[OnlyEntry::Name])) {
                    best = k;
                    best_distance = d;
                }
            }
        }
        const std::size_t j = cand[best];
        cand[best] = cand.back();  // the order matters not: ties go by name
        cand.pop_back();
        c.moved.push_back({i, j});
        c.paired_one[i] = c.paired_two[j] = true;
    }
    return c;
}

}  // namespace dircomp
