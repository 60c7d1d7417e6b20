// Files replaced whole through a temporary file and one rename.
#include "replace_file.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>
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
    auto fd = os::open_for_reading(file);
    if (!fd) return false;
    const auto st = os::file_status(*fd);
    // A file of one name: replacing one of several would part it from the others.
    bool same =
        st && st->regular && st->links == 1 && static_cast<std::uint64_t>(st->size) == bytes.size();
    // One byte more than expected is read, so that a file that grew since
    // the size was taken does not pass.
    std::string got(same ? bytes.size() + 1 : 0, '\0');
    std::size_t done = 0;
    while (same && done < got.size()) {
        const std::size_t want = got.size() - done;
        auto n = os::read_some(*fd, got.data() + done, want);
        if (!n || *n == 0) {
            same = bool(n);
            break;
        }
        done += *n;
        if (*n < want) break;  // a regular file reads short only at its end
    }
    return same && std::string_view(got.data(), done) == bytes;
}

}  // namespace host
