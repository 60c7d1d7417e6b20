// The POSIX (Linux) side of content comparison: lstat, readlink, and reading a
// file in one sequential pass.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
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

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace

OpenDirectory::OpenDirectory() : fd_(AT_FDCWD) {}

OpenDirectory::OpenDirectory(const std::filesystem::path& dir)
    : dir_(dir), fd_(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) error_ = errno;
}

OpenDirectory::OpenDirectory(OpenDirectory&& o) noexcept
    : dir_(std::move(o.dir_)), fd_(o.fd_), error_(o.error_) {
    o.fd_ = -1;
}

OpenDirectory::~OpenDirectory() {
    if (fd_ >= 0) ::close(fd_);
}

Result<NodeInfo> OpenDirectory::probe(const std::string& name) const {
    if (error_) return Error{"Cannot read " + shown(name).string(), reason(error_)};
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Error{"Cannot read " + shown(name).string(), reason(errno)};
    return NodeInfo{kind_of(st.st_mode), stamp_of(st)};
}

Result<std::string> OpenDirectory::read_link_text(const std::string& name) const {
    if (error_) return Error{"Cannot read " + shown(name).string(), reason(error_)};
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(fd_, name.c_str(), buf.data(), buf.size());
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
    // O_NONBLOCK: should a FIFO or a device have taken the file's place since it
    // was examined, opening it neither waits for a writer nor for a medium.
    Fd f(::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (f.fd < 0) return Error{what, reason(errno)};
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return Error{what, reason(errno)};
    if (!S_ISREG(st.st_mode)) return Error{what, "It is no longer a regular file"};
    ReadPass pass;
    pass.before = stamp_of(st);
    // A regular file never blocks, but reads are clearer without O_NONBLOCK.
    ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
        const ssize_t n = ::read(f.fd, buffer.data(), buffer.size());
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
    if (::fstat(f.fd, &st) != 0) return Error{what, reason(errno)};
    pass.after = stamp_of(st);
    return pass;
}

}  // namespace host::os
