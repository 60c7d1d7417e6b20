// The POSIX (Linux) side of content comparison: lstat, readlink, reading a
// file in one sequential pass, and the private folder of the content cache.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "os_content.h"

namespace host::os {

namespace {

std::int64_t ns(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStamp stamp_of(const struct stat& st) {
    FileStamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.mtime_ns = ns(st.st_mtim);
    s.ctime_ns = ns(st.st_ctim);
    return s;
}

NodeKind kind_of(mode_t m) {
    if (S_ISREG(m)) return NodeKind::Regular;
    if (S_ISDIR(m)) return NodeKind::Directory;
    if (S_ISLNK(m)) return NodeKind::Symlink;
    if (S_ISFIFO(m)) return NodeKind::Fifo;
    if (S_ISSOCK(m)) return NodeKind::Socket;
    if (S_ISCHR(m)) return NodeKind::CharDevice;
    if (S_ISBLK(m)) return NodeKind::BlockDevice;
    return NodeKind::Other;
}

// The reason in the user's words, as the listing gives it ("Permission
// denied"): "It no longer exists" reads better than
// "No such file or directory" for a file that vanished after the listing.
std::string reason(int err) {
    if (err == ENOENT) return "It no longer exists";
    if (err == ELOOP) return "It is no longer a regular file";
    return std::strerror(err);
}

// The directory to look `name` up in, relative to `root`, and the rest of
// the name: `root` and the whole name when the kernel takes it in one call
// (fewer than PATH_MAX bytes), else the directories on its way opened piece
// by piece, each piece short enough, as the walk opens them one by one (into
// `held`); -1 with errno set when one of them cannot be.
int place(int root, const std::string& name, Fd& held, const char*& rest) {
    std::size_t start = 0;
    int at = root;
    while (name.size() - start >= PATH_MAX) {
        const std::size_t cut = name.rfind('/', start + PATH_MAX - 2);
        if (cut == std::string::npos || cut <= start) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const std::string piece = name.substr(start, cut - start);
        const int fd = ::openat(at, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        held.reset(fd);
        at = fd;
        start = cut + 1;
    }
    rest = name.c_str() + start;
    return at;
}

}  // namespace

OpenDirectory::OpenDirectory() : fd_(AT_FDCWD) {}  // not closed: it is no descriptor

OpenDirectory::OpenDirectory(const std::filesystem::path& dir)
    : dir_(dir), fd_(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_) error_ = errno;
}

Result<NodeInfo> OpenDirectory::probe(const std::string& name) const {
    const auto failed = [&](int err) {
        return Error{"Cannot read " + shown(name).string(), reason(err), 0, 0, err};
    };
    if (error_) return failed(error_);
    Fd held(-1);
    const char* rest = nullptr;
    const int at = place(fd_.get(), name, held, rest);
    struct stat st {};
    if (at == -1 || ::fstatat(at, rest, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
    return NodeInfo{kind_of(st.st_mode), stamp_of(st)};
}

Result<std::string> OpenDirectory::read_link_text(const std::string& name) const {
    if (error_) return Error{"Cannot read " + shown(name).string(), reason(error_)};
    Fd held(-1);
    const char* rest = nullptr;
    const int at = place(fd_.get(), name, held, rest);
    if (at == -1) return Error{"Cannot read " + shown(name).string(), reason(errno)};
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(at, rest, buf.data(), buf.size());
        if (n < 0) return Error{"Cannot read " + shown(name).string(), reason(errno)};
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

Result<ReadPass> OpenDirectory::read_regular_file(const std::string& name,
                                                  std::span<std::byte> buffer,
                                                  const ChunkFn& chunk) const {
    const std::string what = "Cannot read " + shown(name).string();
    if (error_) return Error{what, reason(error_)};
    // Held for the whole pass: the check after it looks in the same directory.
    Fd held(-1);
    const char* rest = nullptr;
    const int at = place(fd_.get(), name, held, rest);
    if (at == -1) return Error{what, reason(errno)};
    // O_NONBLOCK: should a FIFO or a device have taken the file's place since it
    // was examined, opening it neither waits for a writer nor for a medium.
    Fd f(::openat(at, rest, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (f.get() < 0) return Error{what, reason(errno)};
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return Error{what, reason(errno)};
    if (!S_ISREG(st.st_mode)) return Error{what, "It is no longer a regular file"};
    ReadPass pass;
    pass.before = stamp_of(st);
    // A regular file never blocks, but reads are clearer without O_NONBLOCK.
    ::fcntl(f.get(), F_SETFL, ::fcntl(f.get(), F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(f.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
        const ssize_t n = ::read(f.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{what, reason(errno)};
        }
        if (n == 0) break;
        pass.bytes += static_cast<std::uint64_t>(n);
        if (!chunk(buffer.data(), static_cast<std::size_t>(n))) {
            pass.stopped = true;
            break;
        }
    }
    if (::fstat(f.get(), &st) != 0) return Error{what, reason(errno)};
    pass.after = stamp_of(st);
    // Still the file the name gives: one removed or renamed over meanwhile is
    // not what the directory holds now.
    struct stat now {};
    pass.replaced = ::fstatat(at, rest, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                    now.st_dev != st.st_dev || now.st_ino != st.st_ino;
    return pass;
}

namespace {

// Group and others may write to it.
bool others_may_write(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Why a file or folder is not one of this user's own that nobody else may
// write; empty when it is.
std::string not_own(const struct stat& st, const char* what) {
    if (st.st_uid != ::geteuid()) return std::string(what) + " belongs to another user";
    if (others_may_write(st)) return std::string("others may write to ") + what;
    return {};
}

}  // namespace

Result<PrivateFolder> PrivateFolder::open(const std::filesystem::path& dir) {
    const std::string what = "Cannot use the folder " + dir.string();
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    // Made for this user alone, as the XDG folders are; mkdir never follows a
    // link put in its place, nor makes what one names.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Error{what, std::strerror(errno)};
    PrivateFolder f;
    f.dir_ = dir;
    f.fd_.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!f.fd_) return Error{what, errno == ENOTDIR ? "it is not a folder" : std::strerror(errno)};
    struct stat st {};
    if (::fstat(f.fd_.get(), &st) != 0) return Error{what, std::strerror(errno)};
    if (auto why = not_own(st, "it"); !why.empty()) return Error{what, why};
    return f;
}

Result<PrivateFolder::FileAccess> PrivateFolder::own_file(const std::string& name,
                                                          bool make_private) const {
    const std::string what = "Cannot use " + (dir_ / name).string();
    // O_NOFOLLOW: a link in the file's place is refused, not followed;
    // O_NONBLOCK: a FIFO there does not wait for a writer.
    Fd f(::openat(fd_.get(), name.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (f.get() < 0) {
        if (errno == ENOENT) return FileAccess::Missing;
        return Error{what, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno)};
    }
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return Error{what, std::strerror(errno)};
    if (!S_ISREG(st.st_mode)) return Error{what, "it is not a regular file"};
    if (auto why = not_own(st, "it"); !why.empty()) return Error{what, why};
    if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return FileAccess::Private;
    if (!make_private) return FileAccess::ReadableByOthers;
    if (::fchmod(f.get(), S_IRUSR | S_IWUSR) != 0) return Error{what, std::strerror(errno)};
    return FileAccess::Private;
}

Result<bool> PrivateFolder::create_file(const std::string& name) const {
    Fd f(::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  S_IRUSR | S_IWUSR));
    if (f.get() >= 0) return true;
    if (errno == EEXIST) return false;
    return Error{"Cannot create " + (dir_ / name).string(), std::strerror(errno)};
}

Result<bool> PrivateFolder::publish_file(const std::string& name, std::string_view bytes) const {
    const std::string what = "Cannot write " + (dir_ / name).string();
    // A name of its own until it is whole (O_TMPFILE is not on every file
    // system); in a folder nobody else may write, nothing else opens it.
    auto tag = random_bytes(6);
    if (!tag) return Error{what, tag.error().why};
    std::string temp = "." + name + ".tmp-";
    for (unsigned char c : tag.value()) temp += "0123456789abcdef"[c & 15];
    Status written = [&]() -> Status {
        Fd f(::openat(fd_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IWUSR));
        if (f.get() < 0) return Error{what, std::strerror(errno)};
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(f.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Error{what, std::strerror(n < 0 ? errno : EIO)};
            done += static_cast<std::size_t>(n);
        }
        if (::fsync(f.get()) != 0) return Error{what, std::strerror(errno)};
        return {};
    }();
    // link, unlike rename, never replaces what another process put there first.
    const bool linked =
        written && ::linkat(fd_.get(), temp.c_str(), fd_.get(), name.c_str(), 0) == 0;
    const int err = errno;
    ::unlinkat(fd_.get(), temp.c_str(), 0);
    if (!written) return written.error();
    if (!linked) {
        if (err == EEXIST) return false;
        return Error{what, std::strerror(err)};
    }
    if (::fsync(fd_.get()) != 0) return Error{what, std::strerror(errno)};
    return true;
}

Result<std::string> PrivateFolder::read_private_file(const std::string& name,
                                                     std::size_t max) const {
    const std::string what = "Cannot read " + (dir_ / name).string();
    Fd f(::openat(fd_.get(), name.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (f.get() < 0)
        return Error{what, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno)};
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return Error{what, std::strerror(errno)};
    if (!S_ISREG(st.st_mode)) return Error{what, "it is not a regular file"};
    if (auto why = not_own(st, "it"); !why.empty()) return Error{what, why};
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) return Error{what, "others may read it"};
    std::string out(max + 1, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(f.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error{what, std::strerror(errno)};
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max) return Error{what, "it is longer than it may be"};
    out.resize(got);
    return out;
}

void PrivateFolder::remove(const std::string& name) const {
    ::unlinkat(fd_.get(), name.c_str(), 0);
}

Result<std::string> random_bytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t got = 0; got < n;) {
        const ssize_t r = ::getrandom(out.data() + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Error{"Cannot make a key", std::strerror(errno)};
        got += static_cast<std::size_t>(r);
    }
    return out;
}

}  // namespace host::os
