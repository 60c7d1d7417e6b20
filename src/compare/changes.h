// The changed and moved lists: derived after a run from its two only-lists,
// which they leave as they are.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/listing/match_keys.h"
#include "host/os/result.h"
#include "query_texts.h"

namespace dircomp {

// One record of an only-list, as its texts; a blank field is an empty text
// with its flag set.
// The fields are the file list's (host::k_fields, its listed ones), in its
// order.
struct OnlyEntry {
    enum Field { Name, Size, Attributes, Date, Time };
    static constexpr int Fields = static_cast<int>(host::k_listed_fields);
    std::string text[Fields];
    bool blank[Fields] = {};
};
static_assert(OnlyEntry::Name == static_cast<int>(host::FieldId::Name) &&
              OnlyEntry::Time == static_cast<int>(host::FieldId::Time));

// An entry of one and one of two under one name key that differ in the
// letters of `differs` (each field's letter, host::FieldInfo::letter: "s"
// size, "a" attributes, "d" date, "t" time, in their order, or "c" content
// alone). Indices into the only-lists.
struct ChangedEntry {
    std::size_t one, two;
    std::string differs;
};

// An entry of one and one of two that agree on every compared field but the
// name.
struct MovedEntry {
    std::size_t one, two;
};

struct Changes {
    std::vector<ChangedEntry> changed;  // in directory one's order
    std::vector<MovedEntry> moved;      // in directory one's order
    // Entries of one that had more than one candidate in two.
    std::size_t ambiguous = 0;
    // The moves are confirmed by the files' contents, not by fields alone.
    bool by_content = false;
    // Entries of one whose fields agreed with an entry of two but whose
    // contents agreed with none.
    std::size_t refuted = 0;
    // Why the contents could not be read at all (then nothing moved).
    host::Status status;
    // Which entries of each only-list are paired in changed or moved.
    std::vector<bool> paired_one, paired_two;
};

// Pairs the only-lists of a run compared on `fields`: changed (when Name is
// compared) by the name key of `names`, then moved among what is left, by
// the other compared fields (directories never move). Each entry is paired
// at most once. Several candidates for a move go to the nearest path (the
// fewest directories apart), then to the first name.
//
// With `contents`, a move must agree on content too: the candidates (only
// those entries whose fields agree with one of the other side) are read
// through it, once each, and an entry that cannot be read does not move.
// It is given the names of one and two to read and returns one text for
// each, in order (empty for a file it could not read).
using MoveContents = std::function<host::Result<std::array<std::vector<std::string>, 2>>(
    const std::array<std::vector<std::string>, 2>& names)>;
Changes derive_changes(const std::vector<OnlyEntry>& one, const std::vector<OnlyEntry>& two,
                       const CompareFields& fields, std::optional<host::NameMatch> names,
                       const MoveContents& contents = {});

}  // namespace dircomp
