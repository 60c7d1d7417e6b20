// Snapshots: a directory's listing saved to be compared later or elsewhere.
// Two forms hold the same content: a single SQLite file, and a stream of JSON
// Lines (a header object, one object per entry, a closing object with the
// entry count). docs/snapshots.md describes both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content_hash.h"
#include "host/listing/listing_options.h"
#include "host/os/result.h"
#include "host/os/trouble.h"

namespace host {

// The newest version this build reads. A snapshot is written with the lowest
// version whose readers read it right: 1 when it holds nothing newer; 2 with
// content hashes (a reader of 1 would take the kind and unreadable texts for
// digests); 3 with trouble, which a reader of 2 would not see, and in the
// SQLite form with a size past 2^53 or a time outside 1677-2262, which a
// reader of 2 would read wrong there.
inline constexpr int k_snapshot_version = 3;
inline constexpr int k_snapshot_version_plain = 1;
inline constexpr int k_snapshot_version_content = 2;
inline constexpr int k_snapshot_version_trouble = 3;
// The algorithm of the content hashes this build writes and compares.
inline constexpr const char* k_snapshot_content = "xxh128";

struct SnapshotHeader {
    int version = k_snapshot_version;
    std::string path;           // the directory's absolute path where it was taken
    std::string host;           // the name of the machine it was taken on
    std::int64_t taken_ns = 0;  // when, in nanoseconds since the epoch
    std::string producer;       // "dircomp VERSION", or "find" for the listing by find
    // The options it was taken with.
    bool recursive = false;            // the whole tree, names relative to `path`
    std::vector<std::string> exclude;  // exclusion patterns applied
    std::string content;               // the entries' hash algorithm; "" when none
    // What the listing could not read (side 0): a sub-tree whose entries are
    // missing (`subtree`), or a directory some of whose entries could not be
    // examined. A comparison takes these for its own trouble.
    std::vector<Trouble> trouble;
};

struct SnapshotEntry {
    std::string name;
    bool known = false;  // false: the entry could not be examined
    std::uint64_t size = 0;
    std::string attributes;  // as in the file-list layout: d, r, h, s, l
    bool timed = false;
    // The modification time, exactly as the file system gave it: whole
    // seconds since the epoch and the nanoseconds after them.
    std::int64_t mtime = 0;
    std::uint32_t mtime_nsec = 0;
    // When the header names an algorithm: the entry's Content text (the hex
    // digest of a file, "link " and the digest of a link's target, the kind
    // of anything else, "unreadable ..." for a file that could not be read).
    std::string hash;
};

// Receives a snapshot as it is read: the header first, then the entries in
// name order. A failed status stops the reading with that error.
struct SnapshotSink {
    std::function<Status(const SnapshotHeader&)> header;
    std::function<Status(const SnapshotEntry&)> entry;
};

// Writes a snapshot in one of the two forms.
class SnapshotWriter {
  public:
    virtual ~SnapshotWriter() = default;
    virtual Status begin(const SnapshotHeader& h) = 0;
    virtual Status add(const SnapshotEntry& e) = 0;
    // Closes the snapshot: the closing object, or the file put in place.
    virtual Status finish() = 0;
};

// The SQLite form, written beside `file` and put in place by finish().
Result<std::unique_ptr<SnapshotWriter>> sqlite_snapshot_writer(const std::filesystem::path& file);
// The JSON Lines form, written to the stream (standard output).
std::unique_ptr<SnapshotWriter> json_lines_snapshot_writer(std::FILE* out);

// Lists the directory into the writer: one level ("." and ".." left out), or
// with whole trees every entry below it named by its relative path, without
// the excluded ones; the header records the options. A sub-directory that
// cannot be read is recorded in the header's trouble (and given in `trouble`
// when that is not null), so that a snapshot never passes for more than it
// holds; the snapshot is still written whole.
// With `content`, each entry also gets its Content text, read as the content
// step of a comparison reads it (through the content cache unless
// `use_cache` is false).
// `progress` is told how far the reading is, a few times a second while
// files are read, and a last time with nothing to read (bytes_total 0);
// `read` receives what was read and what the cache gave.
struct SnapshotContent {
    bool hashes = false;
    bool use_cache = true;
    std::function<void(const ContentProgress&)> progress;
    ContentResult* read = nullptr;
};
Status take_snapshot(const std::filesystem::path& dir, SnapshotWriter& out,
                     const std::string& producer, const ListingOptions& options = {},
                     const SnapshotContent& content = {}, std::vector<Trouble>* trouble = nullptr);

// Reads a snapshot of either form from a file, told apart by its first bytes.
// A damaged or truncated snapshot, one of a newer version, and one holding
// anything dircomp does not write (a value out of its range, a name that
// leaves the directory, an SQLite file with other tables or settings) is an
// error naming `shown` (the name the user gave) and the reason. An SQLite
// file is opened read-only as immutable: nothing is written beside it.
Status read_snapshot_file(const std::filesystem::path& file, const std::string& shown,
                          const SnapshotSink& sink);
// Reads a snapshot of either form from a stream (standard input). An SQLite
// snapshot is copied to a temporary file in `spool_dir` first.
Status read_snapshot_stream(std::FILE* in, const std::string& shown,
                            const std::filesystem::path& spool_dir, const SnapshotSink& sink);

// Only the header of a snapshot file.
Result<SnapshotHeader> read_snapshot_header(const std::filesystem::path& file,
                                            const std::string& shown);

// True when the file's first bytes are those of either form of snapshot.
bool looks_like_snapshot(const std::filesystem::path& file);

// Why a name cannot be an entry's: empty, holding a zero byte, or leaving
// the directory. One level takes plain names (no '/', not "." or ".."); a
// whole tree relative paths ("a/b", no empty, "." or ".." component, no '/'
// at either end). Nothing when the name is fine.
std::optional<std::string> bad_entry_name(std::string_view name, bool recursive);
// True when the text is an Attributes text the listing writes: some of the
// letters d, r, h, s, l, each at most once and in that order.
bool attributes_form(std::string_view attributes);

// The JSON Lines form, fed in chunks of any size as it arrives (from a pipe).
class JsonLinesReader {
  public:
    JsonLinesReader(std::string shown, const SnapshotSink& sink);
    ~JsonLinesReader();
    JsonLinesReader(const JsonLinesReader&) = delete;
    JsonLinesReader& operator=(const JsonLinesReader&) = delete;
    Status feed(std::string_view chunk);
    // The end of the stream: fails unless the closing object was read.
    Status finish();
    std::uint64_t entries() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace host
