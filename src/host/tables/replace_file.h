// Replacing a file so that a reader sees the old content or the new, never a
// torn one: the new content is written beside the file, flushed to the disk,
// renamed over it, and the directory flushed too.
#pragma once

#include <filesystem>
#include <string_view>

#include "host/os/os.h"
#include "host/os/result.h"

namespace host {

class FileReplacement {
  public:
    // Creates an empty temporary file beside `file` (os::TempFile); should
    // that fail, ready(), write() and commit() say why, and temp() is empty:
    // there is no other name to fall back on.
    explicit FileReplacement(std::filesystem::path file);
    FileReplacement(FileReplacement&& o) noexcept;
    FileReplacement& operator=(FileReplacement&& o) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    // Removes the temporary file unless commit() has put it in place.
    ~FileReplacement();

    const std::filesystem::path& file() const { return file_; }
    // Where the new content is to be written: a file of this replacement's
    // own, which no other process or run takes.
    const std::filesystem::path& temp() const { return temp_; }
    // Whether the temporary file could be created.
    const Status& ready() const { return created_; }
    // Appends `bytes` to the temporary file through the descriptor it was
    // made with (never by its name, which another user of a shared directory
    // could have put a link in). Fails with the reason.
    Status write(std::string_view bytes);

    // Flushes the temporary file, renames it over file() and flushes the
    // directory. On failure the temporary file is removed and file() is as it
    // was; the error is "Cannot put FILE in place" with the system's reason.
    Status commit();
    // Removes the temporary file now; file() stays as it was.
    void abandon();
    // Hands the temporary file to the caller, who renames or removes it.
    std::filesystem::path release();

  private:
    std::filesystem::path file_;
    std::filesystem::path temp_;
    os::TempFile temp_file_;
    Status created_;
    bool pending_ = true;
};

// A name for a temporary file beside `file`, unique within this process and host.
std::filesystem::path temp_path_beside(const std::filesystem::path& file);

// Whether `file` is a regular file of one name (not a link of either kind)
// whose content is exactly `bytes`; false when it is anything else or cannot
// be read.
bool file_holds(const std::filesystem::path& file, std::string_view bytes);

}  // namespace host
