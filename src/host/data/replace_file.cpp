// Files replaced whole through a temporary file and one rename.
#include "replace_file.h"

#include "os.h"

#include <atomic>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace host {

namespace fs = std::filesystem;

// Replaces a file whole: the contents go to a temporary file, which is then renamed over the
// target. The temporary stands in the target's own directory because a rename cannot cross file
// systems; process id and counter keep names apart, as in .a.db.tmp-71-0. While pending_ is set
// the object owns the temporary, and its destructor removes it.
fs::path temp_path_beside(const fs::path& file) {
    static std::atomic<unsigned> counter{0};
    auto name = "." + file.filename().string() + ".tmp-" + std::to_string(os::process_id()) + "-" +
                std::to_string(counter++);
    return file.parent_path() / name;
}

FileReplacement::FileReplacement(fs::path file)
    : file_(std::move(file)), temp_(temp_path_beside(file_)) {}

FileReplacement::FileReplacement(FileReplacement&& o) noexcept
    : file_(std::move(o.file_)), temp_(std::move(o.temp_)), pending_(std::exchange(o.pending_, false)) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& o) noexcept {
    if (this != &o) {
        abandon();
        file_ = std::move(o.file_);
        temp_ = std::move(o.temp_);
        pending_ = std::exchange(o.pending_, false);
    }
    return *this;
}

FileReplacement::~FileReplacement() { abandon(); }

void FileReplacement::abandon() {
    if (!pending_) return;
    pending_ = false;
    std::error_code ec;
    fs::remove(temp_, ec);
}

fs::path FileReplacement::release() {
    pending_ = false;
    return temp_;
}

Status FileReplacement::commit() {
    if (!pending_) return Error{"Cannot put " + file_.string() + " in place", "it was already put in place"};
    // The contents are synced before the rename, so that a crash does not find the name ahead of
    // the data.
    os::sync_file(temp_);
    if (auto s = os::rename_over(temp_, file_); !s) {
        abandon();
        return s;
    }
    pending_ = false;
    os::sync_dir(file_.parent_path());
    return {};
}

bool write_whole_file(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error such as a full disk still shows in the
    // result.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace host
