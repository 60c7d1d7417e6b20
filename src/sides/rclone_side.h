// Sides kept by rclone (rclone:REMOTE:PATH): object stores, cloud drives and
// other servers, listed by the user's rclone and read as a snapshot is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/result.h"
#include "side.h"

namespace dircomp {

// What rclone says of a remote: the precision of its modification times and
// the hash types it keeps.
struct RcloneFeatures {
    std::int64_t precision_ns = 1;
    std::vector<std::string> hashes;
};

// A precision rclone gives a remote that keeps no modification times (100
// years), and more.
inline constexpr std::int64_t k_rclone_no_times_ns = 3153600000000000000;

// The hash types of rclone's that this machine computes too, best first.
const std::vector<std::string>& rclone_hashes_here();

// Runs `rclone backend features -- REMOTE:PATH` and reads its answer.
host::Result<RcloneFeatures> rclone_features(const Side& side, const RemoteOptions& options);

// The words of the rclone command followed by `words`, with no option
// after "--" and the remote last.
host::Result<std::vector<std::string>> rclone_command(const RemoteOptions& options,
                                                      const std::vector<std::string>& words,
                                                      const std::string& remote);

// Lists the side into the sink with `rclone lsjson` (-R for whole trees, one
// level otherwise), each entry's `hash` the digest of `hash_type` when it is
// not empty. Names come back as rclone shows them and are turned back
// into the bytes they stand for (rclone_name_bytes). A
// directory below which rclone lists objects but no directory of its own
// is a directory all the same. rclone's failure, its stream cut short, or
// anything it writes that is not a listing fails the side with the reason.
host::Status read_rclone(const Side& side, const RemoteOptions& options, bool recursive,
                         const std::string& hash_type, const SnapshotSink& sink);

// The name rclone shows, turned back into the name's bytes: U+2401..U+241F
// and U+2421 are the control bytes they picture, and U+201B before one of
// them takes that character as it is. rclone shows a run of one U+201B as
// two, as it shows a run of two: an even run is read as one shorter.
std::string rclone_name_bytes(std::string_view shown);

// A time in RFC 3339 form ("2001-02-03T04:05:06.123456789Z", an offset in
// place of Z) as seconds since the epoch and nanoseconds after them.
bool parse_rfc3339(std::string_view text, std::int64_t& seconds, std::uint32_t& nsec);

}  // namespace dircomp
