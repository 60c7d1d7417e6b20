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
                       const CompareFields& fields, std::optional<host::NameMatch> names,
                       const MoveContents& contents) {
    Changes c;
    c.paired_one.assign(one.size(), false);
    c.paired_two.assign(two.size(), false);
    if (fields.xname.empty()) return c;  // without names there is nothing to pair by

    // The compared fields of the file list that have a letter, in its order.
    struct Letter {
        int field;
        char letter;
    };
    std::vector<Letter> letters;
    for (std::size_t k = 0; k < host::k_listed_fields; ++k)
        if (host::k_fields[k].letter && fields.compares(host::k_fields[k].id))
            letters.push_back({static_cast<int>(k), host::k_fields[k].letter});
    const bool content = fields.compares(host::FieldId::Content);
    const char content_letter = host::field_info(host::FieldId::Content).letter;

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
            for (const auto& l : letters)
                if (!same(one[i], two[j], l.field)) differs += l.letter;
            if (content && differs.empty()) differs = content_letter;
            c.changed.push_back({i, j, std::move(differs)});
            c.paired_one[i] = c.paired_two[j] = true;
        }
    }

    // Moves: what agrees on the compared fields other than the name. With no
    // such field every entry would agree with every other.
    if (letters.empty()) return c;
    auto fields_key = [&](const OnlyEntry& e) {
        std::string k;
        for (const auto& l : letters) {
            k += e.blank[l.field] ? '\1' : '\2';
            k += e.text[l.field];
            k += '\0';
        }
        return k;
    };
    auto directory = [](const OnlyEntry& e) {
        return e.text[OnlyEntry::Attributes].find('d') != std::string::npos;
    };
    // Pairs one to one what agrees on the key each entry moves by (nothing
    // for an entry that cannot move).
    auto pair_by = [&](auto&& key_one, auto&& key_two) {
        std::unordered_map<std::string, std::vector<std::size_t>> by_key;
        for (std::size_t j = 0; j < two.size(); ++j)
            if (auto k = key_two(j)) by_key[std::move(*k)].push_back(j);
        for (std::size_t i = 0; i < one.size(); ++i) {
            auto k = key_one(i);
            if (!k) continue;
            auto it = by_key.find(*k);
            if (it == by_key.end()) {
                if (c.by_content) ++c.refuted;
                continue;
            }
            if (it->second.empty()) continue;  // taken by entries before it
            std::vector<std::size_t>& cand = it->second;
            std::size_t best = 0;
            if (cand.size() > 1) {
                ++c.ambiguous;
                const std::string& name = one[i].text[OnlyEntry::Name];
                std::size_t best_distance = distance(name, two[cand[0]].text[OnlyEntry::Name]);
                const std::size_t n = std::min(cand.size(), k_max_candidates);
                for (std::size_t x = 1; x < n; ++x) {
                    const std::string& other = two[cand[x]].text[OnlyEntry::Name];
                    const std::size_t d = distance(name, other);
                    if (d < best_distance ||
                        (d == best_distance && other < two[cand[best]].text[OnlyEntry::Name])) {
                        best = x;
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
    };
    auto movable = [&](const std::vector<OnlyEntry>& side, const std::vector<bool>& paired,
                       std::size_t k) { return !paired[k] && !directory(side[k]); };
    if (!contents) {
        pair_by(
            [&](std::size_t i) -> std::optional<std::string> {
                if (!movable(one, c.paired_one, i)) return std::nullopt;
                return fields_key(one[i]);
            },
            [&](std::size_t j) -> std::optional<std::string> {
                if (!movable(two, c.paired_two, j)) return std::nullopt;
                return fields_key(two[j]);
            });
        return c;
    }

    // By content: only the candidates are read, the entries whose fields
    // agree with one of the other side, each once.
    c.by_content = true;
    std::vector<std::optional<std::string>> keys[2] = {
        std::vector<std::optional<std::string>>(one.size()),
        std::vector<std::optional<std::string>>(two.size())};
    {
        std::unordered_map<std::string, bool> seen;  // fields key: whether one has it too
        for (std::size_t j = 0; j < two.size(); ++j)
            if (movable(two, c.paired_two, j))
                seen.emplace(*(keys[1][j] = fields_key(two[j])), false);
        for (std::size_t i = 0; i < one.size(); ++i) {
            if (!movable(one, c.paired_one, i)) continue;
            auto it = seen.find(fields_key(one[i]));
            if (it == seen.end()) continue;
            it->second = true;
            keys[0][i] = it->first;
        }
        for (auto& k : keys[1])
            if (k && !seen.at(*k)) k.reset();
    }
    const std::vector<OnlyEntry>* sides[2] = {&one, &two};
    std::array<std::vector<std::string>, 2> to_read;
    std::array<std::vector<std::size_t>, 2> at;
    for (std::size_t s = 0; s < 2; ++s)
        for (std::size_t k = 0; k < keys[s].size(); ++k)
            if (keys[s][k]) {
                to_read[s].push_back((*sides[s])[k].text[OnlyEntry::Name]);
                at[s].push_back(k);
            }
    if (to_read[0].empty()) return c;
    auto texts = contents(to_read);
    if (!texts) {
        c.status = texts.status();
        return c;
    }
    for (std::size_t s = 0; s < 2; ++s)
        for (std::size_t k = 0; k < at[s].size(); ++k) {
            std::optional<std::string>& key = keys[s][at[s][k]];
            const std::string& text = (*texts)[s][k];
            if (text.empty())
                key.reset();  // not read: no move of it can be confirmed
            else
                *key += '\3' + text;
        }
    pair_by([&](std::size_t i) { return keys[0][i]; }, [&](std::size_t j) { return keys[1][j]; });
    return c;
}

}  // namespace dircomp
