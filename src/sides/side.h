// A side of a comparison: where one of the two listings comes from. A local
// directory is listed by the host's filesystem value; a snapshot file,
// standard input ("-"), a directory on another machine ([USER@]HOST:PATH,
// reached through ssh) and one kept by rclone (rclone:REMOTE:PATH) are read as
// snapshots.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "content_hash.h"
#include "host/listing/env.h"
#include "host/listing/match_keys.h"
#include "host/os/result.h"
#include "host/tables/paths.h"
#include "host/tables/table.h"
#include "snapshot.h"

namespace dircomp {

using host::SnapshotEntry;
using host::SnapshotHeader;
using host::SnapshotSink;

enum class SideKind { Directory, SnapshotFile, StandardInput, Remote, Rclone };

struct Side {
    SideKind kind = SideKind::Directory;
    std::string text;         // as given
    std::string destination;  // Remote: [USER@]HOST, as ssh takes it
    std::string port;         // Remote: the port of an ssh:// address, or empty
    std::string remote_path;  // Remote: the path on that machine ("." for its home);
                              // Rclone: REMOTE:PATH, as rclone takes it
};

// How a side text reads: "-" is standard input; [USER@]HOST:PATH is remote
// when the part before the first colon is longer than one character (so "c:"
// stays a drive), holds no separator, and the whole text names nothing that
// exists here; so is ssh://[USER@]HOST[:PORT][/PATH]. A user or host that
// begins with '-' is never remote. rclone: followed by anything is kept by
// rclone, unless it names something here. An existing regular file is a snapshot
// when it begins like one (or cannot be read, so that reading it says why);
// anything else is a directory.
Side classify_side(const std::string& text, const host::HostPaths& paths);

// What reaching another machine takes.
struct RemoteOptions {
    std::string ssh = "ssh";                 // the command, split into words as a shell would
    std::string remote_dircomp = "dircomp";  // the program to look for there
    std::string rclone = "rclone";           // the rclone command, split as ssh's is
    // The hash type asked of rclone sides when contents are compared, or
    // none; the run chooses it from both sides' hashes.
    std::string rclone_hash;
    // Extra ssh words for a quick reachability check (the window's), or none.
    std::vector<std::string> check_options;
    // The options of `dircomp snapshot` there (whole trees, exclusions); the
    // listing by find takes none of them.
    std::vector<std::string> snapshot_args;
    // Ends ssh, with its process group, when set (Stop, Ctrl-C): the
    // listing, the check or the hashing then fails with host::k_stopped.
    const std::atomic<bool>* stop = nullptr;
    // Seconds the listing or the check may go without a word from the other
    // side before it fails; 0 for no limit. The hashing has none: a large
    // file is long silent there, and ssh's ServerAliveInterval tells a lost
    // connection.
    int idle_seconds = 0;
};

// The ssh command's words, with the options that keep a dead or silent
// connection from holding a run: ConnectTimeout and ServerAliveInterval,
// each unless the command sets it itself.
host::Result<std::vector<std::string>> ssh_words(const RemoteOptions& options);

// What a comparison asks of a snapshot side, checked against its header, and
// the fields its table carries beside the file-list layout's.
struct SideNeeds {
    bool recursive = false;
    std::vector<std::string> exclude;
    bool content = false;
    host::MatchFields match;
};

// Refuses a snapshot that cannot stand for what the comparison needs: a
// whole tree in a one-level comparison or the reverse, exclusions the
// comparison does not make (the patterns are a set: their order and
// repeats do not count), no content hashes for a comparison by content. A
// snapshot taken with fewer exclusions than the comparison's fits: its
// entries are filtered by them as they are read.
host::Status check_snapshot_fits(const SnapshotHeader& h, const SideNeeds& needs,
                                 const std::string& shown);

// Splits a command line into words: blanks separate, single and double quotes
// and backslashes work as in the shell; nothing is expanded.
host::Result<std::vector<std::string>> split_command(const std::string& command);

// One word for a POSIX shell, in single quotes.
std::string shell_quote(const std::string& word);

// The words that run the listing of `path` on the other machine: the ssh
// command's, the port of an ssh:// side, "--", the destination, and one
// quoted remote command. Refuses a destination that begins with '-'.
host::Result<std::vector<std::string>> remote_listing_command(const std::vector<std::string>& ssh,
                                                              const Side& side,
                                                              const RemoteOptions& options);

// Lists a remote side into the sink: through dircomp on the other machine
// when it is there, otherwise through find. `route` is told which.
host::Status read_remote(const Side& side, const RemoteOptions& options, const SnapshotSink& sink,
                         const std::function<void(const std::string&)>& route = {});

// True when the remote directory can be reached and read, with ssh's message
// in `why` otherwise.
bool remote_directory_reachable(const Side& side, const RemoteOptions& options, std::string& why);

// The Content texts a snapshot holds, by entry name.
using StoredContent = std::unordered_map<std::string, std::string>;

// What a side read as a snapshot gives the comparison beside its table.
struct SideContent {
    // What the listing could not read when the snapshot was taken (side 0):
    // the comparison's trouble, its sub-trees struck from the other side.
    std::vector<host::Trouble> trouble;
    StoredContent stored;  // the snapshot's Content texts, by content only
    // A remote side listed by find: the algorithm of the hashes its machine
    // makes ("xxh128", "sha256"), asked for the candidates once they are
    // known (hash_remotely). Empty for every other side.
    std::string remote_algorithm;
};

// The algorithm name of a snapshot header or a remote listing.
std::optional<host::ContentAlgorithm> content_algorithm(const std::string& name);

// Hashes the named entries of a remote side on its machine, with the
// algorithm its listing by find named: each one's Content text as this
// machine would make it (the digest of a file, "link " and the digest of the
// target text, the kind of anything else), or why it could not be read
// there. Fails, with ssh's or the other side's message, unless every name is
// answered.
host::Result<host::ContentResult> hash_remotely(const Side& side, const RemoteOptions& options,
                                                host::ContentAlgorithm algorithm,
                                                const std::vector<std::string>& names);

// Builds the file-list table of a side that is not a local directory, keyed on
// Name, with the Date and Time texts made here, in this machine's zone. The
// table is not in place until the builder is committed, so a failure leaves
// the old one whole. When the comparison compares contents, the snapshot's
// Content texts go into `content` (for a listing by find on another machine,
// the algorithm to hash its candidates with there).
host::Result<host::TableBuilder> build_side_table(
    host::Env& env, const Side& side, const std::filesystem::path& table,
    const RemoteOptions& options, const SideNeeds& needs,
    const std::function<void(const std::string&)>& say, SideContent* content = nullptr);

}  // namespace dircomp
