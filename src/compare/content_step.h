// The content step of a comparison run: after both directories are listed and
// keyed (and their sub-directory entries struck), the entries that may have a
// partner are hashed and both tables get the Content field, so that the
// matching queries compare contents like any other field.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/listing/env.h"
#include "host/os/trouble.h"
#include "host/tables/table.h"
#include "query_texts.h"
#include "sides/content_hash.h"
#include "sides/side.h"

namespace dircomp {

// The fields that decide whether two entries may be partners before their
// contents are known: the selected ones, and Size always (equal bytes mean
// equal sizes). Names as in the file-list layout.
std::vector<std::string> candidate_fields(const CompareFields& f);

// For each record of `one` and of `two`, whether the other side holds a record
// equal to it on every field of `fields` (blank agreeing with blank, as in the
// query engine). Only these are worth reading.
struct ContentCandidates {
    std::vector<bool> one, two;
};
host::Result<ContentCandidates> content_candidates(const host::Layout& layout_one,
                                                   const std::vector<host::Row>& one,
                                                   const host::Layout& layout_two,
                                                   const std::vector<host::Row>& two,
                                                   const std::vector<std::string>& fields);

struct ContentStepResult {
    std::vector<host::Trouble> trouble;  // entries that could not be read
    host::ContentResult hashing;         // counts of what was read and what the cache gave
};

// Hashes the candidates of ":work:files1.db" (entries of `dir1`) and
// ":work:files2.db" (of `dir2`) and adds the Content field to both tables:
// the hash or kind text of each candidate, a text that matches nothing for an
// entry that could not be read, and blank for an entry that was not a
// candidate (no partner whatever its contents). Fails when a table cannot be
// read or written (a table not written stays as it was), or when stopped
// (before either table is written). A side with `stored` texts (a snapshot
// taken with its contents) is not read: its candidates take the snapshot's
// texts, and one the snapshot holds none for counts as unreadable. A side
// with a `remote` hashing (a listing by find on another machine) has its
// candidates hashed there, while this machine hashes its own.
using RemoteHashing =
    std::function<host::Result<host::ContentResult>(const std::vector<std::string>& names)>;
host::Result<ContentStepResult> add_content_fields(
    host::Env& env, const CompareFields& fields, const std::filesystem::path& dir1,
    const std::filesystem::path& dir2, const host::ContentOptions& options,
    const std::array<const StoredContent*, 2>& stored = {},
    const std::array<RemoteHashing, 2>& remote = {});

}  // namespace dircomp
