// What content comparison needs from the operating system: the kind and stamp
// of an entry without following links, a link's target text, one sequential
// pass over a regular file, and a folder of the user's own for the content
// cache and its key. The POSIX version is os_posix_content.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "os.h"
#include "result.h"

namespace host::os {

enum class NodeKind : std::uint8_t {
    Regular,
    Directory,
    Symlink,
    Fifo,
    Socket,
    CharDevice,
    BlockDevice,
    Other
};

// What the content cache is keyed by: a file whose stamp is unchanged has not
// been written to since (any write, chmod, rename or touch moves the change
// time, which no user can set back).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

struct NodeInfo {
    NodeKind kind = NodeKind::Other;
    FileStamp stamp;
};

// One pass over a regular file.
struct ReadPass {
    FileStamp before;  // from the open file, before its first byte is read
    FileStamp after;   // from the open file, after its last
    std::uint64_t bytes = 0;
    bool stopped = false;  // `chunk` asked to stop
    // After the read the name no longer named the file read: it was removed,
    // or another file was put in its place.
    bool replaced = false;
    // What was read is not what the name holds: the file was written while
    // it was read (its size, modification time or change time moved: a
    // rewrite that sets size and time back still moves the change time), it
    // did not hold as many bytes as it said, or it was replaced.
    bool changed() const {
        return before.size != after.size || before.mtime_ns != after.mtime_ns ||
               before.ctime_ns != after.ctime_ns || bytes != after.size || replaced;
    }
};

using ChunkFn = std::function<bool(const std::byte*, std::size_t)>;

// A directory held open, so that the entries under it are examined by their
// names relative to it ("photo.jpg", "2024/photo.jpg") without walking the
// directory's own path again for each. Every error names dir / name.
class OpenDirectory {
  public:
    // The current directory: names are then whole paths.
    OpenDirectory();
    // Fails later, on each entry, with the reason it could not be opened.
    explicit OpenDirectory(const std::filesystem::path& dir);
    OpenDirectory(OpenDirectory&&) noexcept = default;
    OpenDirectory& operator=(OpenDirectory&&) = delete;

    // False when the directory itself could not be opened.
    bool opened() const { return error_ == 0; }

    // The entry itself, a link not followed. Fails with the reason ("It no
    // longer exists", "Permission denied", ...), the system's error number
    // in the error's code. Names of any length work: a name too long for
    // one call is followed one piece of its directories at a time (in this
    // and the calls below).
    Result<NodeInfo> probe(const std::string& name) const;

    // The target text of a symbolic link, byte for byte.
    Result<std::string> read_link_text(const std::string& name) const;

    // Opens the entry without following a link and without waiting on it (a
    // FIFO put in place of the file cannot block), makes sure it is a regular
    // file, and reads it from start to end in pieces of the buffer's size,
    // each handed to `chunk` (which returns false to stop). Memory use is the
    // buffer's, whatever the file's size. Fails with the reason when it cannot
    // be opened or read, or is no longer a regular file.
    Result<ReadPass> read_regular_file(const std::string& name, std::span<std::byte> buffer,
                                       const ChunkFn& chunk) const;

    std::filesystem::path shown(const std::string& name) const { return dir_ / name; }

  private:
    std::filesystem::path dir_;
    Fd fd_;
    int error_ = 0;  // why the directory could not be opened
};

// A folder that belongs to this user and that nobody else may write, held
// open: only this user's own processes can put, replace or remove a file in
// it, so what is found there was written by this user. For the content cache
// and the key of its entries. Files in it are never reached through a link.
class PrivateFolder {
  public:
    // Opens `dir`, first making it (mode 0700, its missing parents as usual)
    // when it does not exist. Fails with the reason when it is not a
    // directory, belongs to another user, or others may write to it.
    static Result<PrivateFolder> open(const std::filesystem::path& dir);

    PrivateFolder(PrivateFolder&&) noexcept = default;
    PrivateFolder& operator=(PrivateFolder&&) noexcept = default;

    enum class FileAccess { Missing, Private, ReadableByOthers };
    // The file `name` as it is, a link not followed: missing, or a regular
    // file of this user that nobody else may write, readable by others or
    // not. With `make_private` one readable by others is made 0600 first.
    // Fails with the reason for anything else: a link, a directory, another
    // user's file, a file others may write.
    Result<FileAccess> own_file(const std::string& name, bool make_private) const;

    // Makes an empty file of mode 0600, never through a link; false when
    // something has that name already.
    Result<bool> create_file(const std::string& name) const;

    // Puts a small file in place whole: written into a new file of mode 0600
    // beside it, then linked under `name` only when nothing has that name, so
    // that a reader never sees it half written. False when something had
    // the name already (another process was first).
    Result<bool> publish_file(const std::string& name, std::string_view bytes) const;

    // The bytes of a private file of this user (at most `max`), a link not
    // followed; fails as own_file does, and for a file others may read.
    Result<std::string> read_private_file(const std::string& name, std::size_t max) const;

    // Removes the entry `name` (a link itself, not what it names); nothing
    // when it does not exist.
    void remove(const std::string& name) const;

    const std::filesystem::path& path() const { return dir_; }

  private:
    PrivateFolder() = default;
    std::filesystem::path dir_;
    Fd fd_;
};

// `n` bytes from the system's source of random numbers.
Result<std::string> random_bytes(std::size_t n);

}  // namespace host::os
