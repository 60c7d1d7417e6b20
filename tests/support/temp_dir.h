// A scratch directory per test, removed afterwards, and small file helpers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace testing_support {

// Creates a uniquely named directory under the system's temporary path and deletes the whole tree
// when the object goes out of scope. The free functions below write and read whole files in binary
// mode, so bytes come back unchanged.
class TempDir {
  public:
    TempDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "dircomp-test-XXXXXX").string();
        // mkdtemp replaces the X's inside tmpl itself, and p points into that buffer, so path_
        // takes its copy before tmpl is destroyed.
        char* p = ::mkdtemp(tmpl.data());
        path_ = p ? std::filesystem::path(p) : std::filesystem::path();
    }
    ~TempDir() {
        std::error_code ec;
        // Give back write and search rights that a test may have taken away.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        // A directory is visited before increment opens it, so rights restored in the body take
        // effect in time for the descent.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // permissions follows links, so without the symlink test a link could change a
            // directory outside the tree.
            if (it->is_directory(ec) && !it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same directory a second time, while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

  private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& content = "") {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so a following read sees the
    // content; an existing file is replaced.
    std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened yields an empty string, just like an empty file.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool running_as_root() { return ::geteuid() == 0; }

}  // namespace testing_support
