// Files replaced whole through a temporary file and one rename.
#include "replace_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "host/os/os.h"

namespace host {

namespace fs = std::filesystem;

fs::path temp_path_beside(const fs::path& file) {
    static std::atomic<unsigned> counter{0};
    auto name = "." + file.filename().string() + ".tmp-" + std::to_string(os::process_id()) + "-" +
                std::to_string(counter++);
    return file.parent_path() / name;
}

FileReplacement::FileReplacement(fs::path file) : file_(std::move(file)) {
    auto t = os::TempFile::create_beside(file_);
    if (t) {
        temp_file_ = std::move(t.value());
        temp_ = temp_file_.path();
    } else {
        created_ = t.status();
        pending_ = false;
    }
}

Status FileReplacement::write(std::string_view bytes) {
    if (!created_) return created_;
    return temp_file_.write(bytes);
}

FileReplacement::FileReplacement(FileReplacement&& o) noexcept
    : file_(std::move(o.file_)),
      temp_(std::move(o.temp_)),
      temp_file_(std::move(o.temp_file_)),
      created_(std::move(o.created_)),
      pending_(std::exchange(o.pending_, false)) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& o) noexcept {
    if (this != &o) {
        abandon();
        file_ = std::move(o.file_);
        temp_ = std::move(o.temp_);
        temp_file_ = std::move(o.temp_file_);
        created_ = std::move(o.created_);
        pending_ = std::exchange(o.pending_, false);
    }
    return *this;
}

FileReplacement::~FileReplacement() { abandon(); }

void FileReplacement::abandon() {
    if (!pending_) return;
    pending_ = false;
    std::error_code ec;
    if (!temp_.empty()) fs::remove(temp_, ec);
    temp_file_.release();
}

fs::path FileReplacement::release() {
    pending_ = false;
    temp_file_.hand_over();
    return temp_;
}

Status FileReplacement::commit() {
    if (!created_) return Error{"Cannot put " + file_.string() + " in place", created_.error().why};
    if (!pending_)
        return Error{"Cannot put " + file_.string() + " in place", "it was already put in place"};
    if (auto s = temp_file_.put_in_place(file_); !s) {
        abandon();
        return s;
    }
    pending_ = false;
    temp_file_.release();
    // In place, but not yet for good: a directory the disk failed to store
    // may come back after a crash without the new name.
    return os::sync_dir(file_.parent_path());
}

bool file_holds(const fs::path& file, std::string_view bytes) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // A file of one name: replacing one of several would part it from the others.
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                static_cast<std::uint64_t>(st.st_size) == bytes.size();
    // One byte more than expected is read, so that a file that grew since
    // the size was taken does not pass.
    std::string got(same ? bytes.size() + 1 : 0, '\0');
    std::size_t done = 0;
    while (same && done < got.size()) {
        const std::size_t want = got.size() - done;
        const ssize_t n = ::read(fd, got.data() + done, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            same = n == 0;
            break;
        }
        done += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < want)
            break;  // a regular file reads short only at its end
    }
    ::close(fd);
    return same && std::string_view(got.data(), done) == bytes;
}

}  // namespace host
