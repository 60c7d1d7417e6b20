// What the POSIX listings (one level and whole trees) read from the kernel for
// an entry: getdents64's record and what statx tells; shared by the
// os_posix*.cpp files, nothing outside them.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

#include "os.h"

namespace host::os {

// getdents64's record, as the kernel lays it out.
struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];  // the name runs on to its terminating zero
};

// The mask both listings ask statx for.
inline constexpr unsigned k_entry_statx_mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME;

// Fills kind, flags, size and time of `e` from `sx`. `followed` says whether
// `sx` is the link's target (false: the entry itself, a dangling link or an
// entry whose target could not be examined).
inline void take_statx(EntryInfo& e, const struct statx& sx, bool followed) {
    const mode_t m = sx.stx_mode;
    std::uint8_t flags = EntryInfo::k_has_time;
    if (!followed) {
        e.kind = S_ISLNK(m) ? EntryKind::DanglingLink : EntryKind::Special;
        if (S_ISLNK(m)) flags |= EntryInfo::k_link;
    } else if (S_ISDIR(m)) {
        e.kind = EntryKind::Directory;
    } else if (S_ISREG(m)) {
        e.kind = EntryKind::File;
    } else {
        e.kind = EntryKind::Special;
    }
    if ((m & S_IWUSR) == 0) flags |= EntryInfo::k_read_only;
    e.flags |= flags;
    e.size = e.kind == EntryKind::Directory ? 0 : sx.stx_size;
    e.mtime = sx.stx_mtime.tv_sec;
    e.mtime_nsec = static_cast<std::uint32_t>(sx.stx_mtime.tv_nsec);
}

}  // namespace host::os
