// What the POSIX listings (one level and whole trees) read from the kernel for
// an entry: getdents64's record and what statx tells; shared by the
// os_posix*.cpp files, nothing outside them.
#pragma once

#include <cerrno>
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

// The mask to ask statx for what `needs` asks of an entry; its type always.
constexpr unsigned statx_mask(EntryNeeds needs) {
    unsigned m = STATX_TYPE;
    if (needs & k_needs_mode) m |= STATX_MODE;
    if (needs & k_needs_size) m |= STATX_SIZE;
    if (needs & k_needs_mtime) m |= STATX_MTIME;
    return m;
}

// How an entry's statx was taken. Target: through its links (a one-level
// listing, where a link counts as what it points to; the caller has set
// k_link). Dangling: the link itself, after following it found no target.
// Itself: without following (whole trees, where a link is a link: its size
// is the length of its target text and its times are its own).
enum class Seen { Target, Dangling, Itself };

// Fills kind, flags, size and time of `e` from `sx`.
inline void take_statx(EntryInfo& e, const struct statx& sx, Seen seen) {
    const mode_t m = sx.stx_mode;
    std::uint8_t flags = EntryInfo::k_has_time;
    if (seen != Seen::Target) {
        // What the entry itself is decides whether it is a link.
        e.flags &= static_cast<std::uint8_t>(~EntryInfo::k_link);
        if (S_ISLNK(m)) flags |= EntryInfo::k_link;
    }
    if (S_ISLNK(m) && seen != Seen::Target) {
        e.kind = seen == Seen::Itself ? EntryKind::Link : EntryKind::DanglingLink;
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

// Examines the entry `name` of the directory `dirfd` into `e` (and `sx`),
// asking statx for `mask`.
// With `itself` the entry is taken as it is, links included; otherwise through
// its links, and only a link whose target is missing (ENOENT), a loop (ELOOP)
// or runs through a non-directory (ENOTDIR) is taken as itself, a dangling
// link. Returns 0, or the errno that leaves the entry unexaminable: any other
// failure of either look, never a guess from the other one. ENOENT: the entry
// itself is gone (removed since its name was read).
inline int examine_entry(int dirfd, const char* name, bool itself, unsigned mask, EntryInfo& e,
                         struct statx& sx) {
    constexpr int k_own = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    if (itself) {
        if (::statx(dirfd, name, k_own, mask, &sx) != 0) return errno;
        take_statx(e, sx, Seen::Itself);
        return 0;
    }
    if (::statx(dirfd, name, AT_NO_AUTOMOUNT, mask, &sx) == 0) {
        take_statx(e, sx, Seen::Target);
        return 0;
    }
    const int err = errno;
    if (err != ENOENT && err != ELOOP && err != ENOTDIR) return err;
    if (::statx(dirfd, name, k_own, mask, &sx) != 0) return errno;
    // Not a link: it was removed and made again between the two looks, and
    // this look is the entry as it is now.
    take_statx(e, sx, S_ISLNK(sx.stx_mode) ? Seen::Dangling : Seen::Itself);
    return 0;
}

}  // namespace host::os
