// The directory pair of the last comparison: the first record of DIRCOMP.DB
// in the working directory, read by the lists and the report, written by the
// comparison run.
#pragma once

#include <string>
#include <string_view>

#include "host/os/result.h"
#include "paths.h"
#include "table.h"

namespace host {

// The fields as stored (blank when the table has no record or no such field).
struct DirectoryPair {
    Value one;
    Value two;
};

// Fails, with Table::open's error, when DIRCOMP.DB cannot be opened or read.
Result<DirectoryPair> read_directory_pair(const HostPaths& paths);

// Puts the pair into the first record (adding one to an empty table), an empty
// text as blank; the record's other fields are kept.
Status write_directory_pair(const HostPaths& paths, std::string_view one, std::string_view two);

// Which comparison the lists of the working directory (FILE0.DB, FILES1.DB,
// FILES2.DB) answer. A run marks them incomplete before it changes the first
// of them and, once it has completed, notes the pair they compare; the list
// windows, the report and the command line's qbe compare that with the pair
// DIRCOMP.DB holds. The note is the file LISTS.RUN beside the tables.
struct ListsState {
    enum Kind {
        Unknown,     // nothing noted (tables from before the note was kept, or none)
        Current,     // they answer the pair in DIRCOMP.DB
        OtherPair,   // they answer `one` and `two`, not the pair in DIRCOMP.DB
        Incomplete,  // a run began changing them and did not complete
    };
    Kind kind = Unknown;
    std::string one, two;
};
ListsState lists_state(const HostPaths& paths);

// What a list or a report says of lists that do not answer DIRCOMP.DB's
// pair; "" when they do, or when nothing tells.
std::string lists_out_of_date_text(const ListsState& state);

// Notes, on the disk before it returns, that the lists are being changed.
Status mark_lists_incomplete(const HostPaths& paths);
// Notes that the lists answer `one` and `two`. Inside a write batch the note
// is put in place after every table the batch replaces before it, and not at
// all when one of them fails.
Status mark_lists_complete(const HostPaths& paths, std::string_view one, std::string_view two);

}  // namespace host
