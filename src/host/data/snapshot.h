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
#include <string>
#include <string_view>
#include <vector>

#include "content_hash.h"
#include "listing_options.h"
#include "result.h"

namespace host {

// The newest version this build reads. A snapshot with content hashes is
// written as version 2 (an older reader, which would take the kind and
// unreadable texts for digests, refuses it); one without as version 1, which
// every reader takes.
inline constexpr int k_snapshot_version = 2;
inline constexpr int k_snapshot_version_plain = 1;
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
};

struct SnapshotEntry {
    std::string name;
    bool known = false;  // false: the entry could not be examined
    std::uint64_t size = 0;
    std::string attributes;  // as in the file-list layout: d, r, h, s, l
    bool timed = false;
    std::int64_t mtime_ns = 0;  // modification time, nanoseconds since the epoch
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
// cannot be read fails the snapshot, naming it: a snapshot never passes for
// more than it holds.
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
                     const SnapshotContent& content = {});

// Reads a snapshot of either form from a file, told apart by its first bytes.
// A damaged or truncated snapshot, or one of a newer version, is an error
// naming `shown` (the name the user gave).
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

// The JSON Lines form, fed in chunks of any size as it arrives (from a pipe).
class JsonLinesReader {
  public:
    JsonLinesReader(std::string shown, const SnapshotSink& sink)
        : shown_(std::move(shown)), sink_(sink) {}
    Status feed(std::string_view chunk);
    // The end of the stream: fails unless the closing object was read.
    Status finish();
    std::uint64_t entries() const { return entries_; }

  private:
    Status line(std::string_view text);
    Status entry_line(std::string_view text);
    Error damaged(const std::string& why) const;

    std::string shown_;
    const SnapshotSink& sink_;
    std::string pending_;
    std::uint64_t line_no_ = 0;
    std::uint64_t entries_ = 0;
    bool header_ = false, closed_ = false;
    std::string last_name_;
    SnapshotEntry entry_;
};

}  // namespace host
